// The pages of several inputs worked on by several threads at once and
// handed on in input and page order, exactly as one thread would hand them
// on: a book of JPEG files, or the pages of one TIFF, converted on every
// processor into one document.
//
// Each input is read by one thread (its pages come one after the other from
// its reader), several inputs are read at once, and every page is converted
// on whichever thread is free. The results wait for their turn; one thread
// at a time takes them in order. At most `threads` pages are held at once
// (read, waiting to be converted, converting or waiting for their turn),
// and one more for the page whose turn it is, so that the page that the
// order waits for is never kept waiting by later ones. A reader that may not
// read its next page converts waiting pages meanwhile.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tonecut::pages {

// `Page`, `Result` and `Ending` are movable, and release what they hold
// when destroyed: a page or result that is dropped (its input or the run
// stopped) is simply destroyed.
template <typename Page, typename Result, typename Ending>
struct OrderedSteps {
  // Reads input `index`, handing each of its pages in order to `emit`, and
  // says how the input ended. `emit` returns false when the input is to stop
  // (`take` refused a page, or the run stops): the reader then returns at
  // once. Runs on any thread, several inputs at once.
  std::function<Ending(size_t index, const std::function<bool(Page&&)>& emit)> read;
  // Converts one page of input `index`; any thread, several at once.
  std::function<Result(size_t index, Page&& page)> convert;
  // In order, one call at a time: each page's result, then the end of its
  // input. `take` returns false to stop the input: its later pages are
  // dropped and its reader stops, though maybe after reading some of them
  // (its ending may tell either); its `end` still comes. `end` returns
  // false to stop the run: nothing is taken after it.
  std::function<bool(size_t index, Result&& result)> take;
  std::function<bool(size_t index, Ending&& ending)> end;
};

// Runs `steps` over inputs 0 to `inputs` - 1 on up to `threads` threads,
// the calling thread among them; with one thread (or one that cannot be
// started), all on the calling thread, each page converted and taken before
// the next is read. An exception thrown by a step stops the run and is
// thrown again here once every thread has ended.
template <typename Page, typename Result, typename Ending>
void RunInOrder(size_t inputs, unsigned threads, const OrderedSteps<Page, Result, Ending>& steps);

namespace detail {

template <typename Page, typename Result, typename Ending>
class OrderedRun {
 public:
  OrderedRun(size_t inputs, size_t limit, const OrderedSteps<Page, Result, Ending>& steps)
      : steps_(steps), limit_(limit), inputs_(inputs) {}

  // The loop of every thread: convert what waits, else start reading the
  // next input, else wait; until every input has been handed on.
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!Finished()) {
      if (!queue_.empty()) {
        ConvertOne(lock);
      } else if (next_ < inputs_.size() && !stopped_ && MayRead(next_, 0)) {
        const size_t index = next_++;
        ++held_;
        ++readers_;
        lock.unlock();
        Read(index);
        lock.lock();
      } else if (next_ < inputs_.size() && stopped_) {
        next_ = inputs_.size();  // inputs never read end the run unseen
        changed_.notify_all();
      } else {
        changed_.wait(lock);
      }
    }
  }

  void Rethrow() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  struct Waiting {
    size_t input;
    size_t page;
    Page item;
  };
  struct Input {
    size_t pages = 0;  // pages its reader has handed over
    bool readerDone = false;
    bool halted = false;  // `take` stopped it
    std::optional<Ending> ending;
  };

  bool Finished() const {
    return stopped_ ? next_ >= inputs_.size() && readers_ == 0 && queue_.empty() : cursor_ >= inputs_.size();
  }

  // Whether the reader of `input` may read its page `page`: while fewer
  // than the limit are held, and always when it is the page whose turn it is.
  bool MayRead(size_t input, size_t page) const {
    return held_ < limit_ || (cursor_ == input && cursorPage_ == page);
  }

  // Takes the oldest waiting page and converts it, the lock released
  // meanwhile; a page of an input that stopped is dropped unconverted.
  void ConvertOne(std::unique_lock<std::mutex>& lock) {
    Waiting waiting = std::move(queue_.front());
    queue_.pop_front();
    std::optional<Result> result;
    if (!stopped_ && !inputs_[waiting.input].halted) {
      lock.unlock();
      try {
        result.emplace(steps_.convert(waiting.input, std::move(waiting.item)));
      } catch (...) {
        lock.lock();
        Fail(std::current_exception());
        done_.emplace(std::make_pair(waiting.input, waiting.page), std::nullopt);
        return;
      }
      lock.lock();
    }
    done_.emplace(std::make_pair(waiting.input, waiting.page), std::move(result));
    HandOn(lock);
  }

  void Read(size_t index) {
    bool holding = true;  // a place for the page being read
    const std::function<bool(Page &&)> emit = [&](Page&& page) {
      std::unique_lock<std::mutex> lock(mutex_);
      Input& input = inputs_[index];
      if (stopped_ || input.halted) return false;  // the page is dropped; its place still held
      queue_.push_back({index, input.pages++, std::move(page)});
      holding = false;
      changed_.notify_all();
      // A place for the next page; converting what waits meanwhile.
      while (!stopped_ && !input.halted && !MayRead(index, input.pages)) {
        if (!queue_.empty()) {
          ConvertOne(lock);
        } else {
          changed_.wait(lock);
        }
      }
      if (stopped_ || input.halted) return false;
      ++held_;
      holding = true;
      return true;
    };
    std::optional<Ending> ending;
    std::exception_ptr error;
    try {
      ending.emplace(steps_.read(index, emit));
    } catch (...) {
      error = std::current_exception();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    --readers_;
    if (holding) --held_;
    Input& input = inputs_[index];
    input.readerDone = true;
    if (error) {
      Fail(error);
    } else {
      input.ending = std::move(ending);
    }
    HandOn(lock);
    changed_.notify_all();
  }

  void Fail(std::exception_ptr error) {
    if (!error_) error_ = error;
    stopped_ = true;
    changed_.notify_all();
  }

  // Hands on, in order, whatever has its turn: by one thread at a time,
  // the lock released during each step.
  void HandOn(std::unique_lock<std::mutex>& lock) {
    if (handingOn_) return;
    handingOn_ = true;
    while (!stopped_ && cursor_ < inputs_.size()) {
      Input& input = inputs_[cursor_];
      const auto found = done_.find(std::make_pair(cursor_, cursorPage_));
      if (found != done_.end()) {
        std::optional<Result> result = std::move(found->second);
        done_.erase(found);
        bool go = true;
        if (result && !input.halted) {
          lock.unlock();
          try {
            go = steps_.take(cursor_, std::move(*result));
          } catch (...) {
            lock.lock();
            Fail(std::current_exception());
            break;
          }
          result.reset();
          lock.lock();
        }
        if (!go) input.halted = true;
        --held_;
        ++cursorPage_;
        changed_.notify_all();
        continue;
      }
      if (!input.readerDone || cursorPage_ < input.pages) break;
      std::optional<Ending> ending = std::move(input.ending);
      bool go = true;
      if (ending) {
        lock.unlock();
        try {
          go = steps_.end(cursor_, std::move(*ending));
        } catch (...) {
          lock.lock();
          Fail(std::current_exception());
          break;
        }
        ending.reset();
        lock.lock();
      }
      ++cursor_;
      cursorPage_ = 0;
      if (!go) stopped_ = true;
      changed_.notify_all();
    }
    if (stopped_) done_.clear();
    handingOn_ = false;
    changed_.notify_all();
  }

  const OrderedSteps<Page, Result, Ending>& steps_;
  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Input> inputs_;
  std::deque<Waiting> queue_;                                        // read, to be converted
  std::map<std::pair<size_t, size_t>, std::optional<Result>> done_;  // converted, waiting for their turn
  size_t next_ = 0;                                                  // the next input to read
  size_t readers_ = 0;                                               // inputs being read
  size_t held_ = 0;        // pages read or being read and not yet handed on
  size_t cursor_ = 0;      // the input whose turn it is
  size_t cursorPage_ = 0;  // and its page
  bool handingOn_ = false;
  bool stopped_ = false;
  std::exception_ptr error_;
};

}  // namespace detail

template <typename Page, typename Result, typename Ending>
void RunInOrder(size_t inputs, unsigned threads, const OrderedSteps<Page, Result, Ending>& steps) {
  if (threads <= 1 || inputs == 0) {
    for (size_t index = 0; index < inputs; ++index) {
      bool halted = false;
      const std::function<bool(Page &&)> emit = [&](Page&& page) {
        if (halted) return false;
        halted = !steps.take(index, steps.convert(index, std::move(page)));
        return !halted;
      };
      if (!steps.end(index, steps.read(index, emit))) return;
    }
    return;
  }
  detail::OrderedRun<Page, Result, Ending> run(inputs, threads, steps);
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back([&run] { run.Work(); });
    } catch (const std::system_error&) {
      break;  // the threads there are do the work
    }
  }
  run.Work();
  for (std::thread& helper : helpers) helper.join();
  run.Rethrow();
}

}  // namespace tonecut::pages
