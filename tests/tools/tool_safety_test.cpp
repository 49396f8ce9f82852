// The tool never loses a file: outputs that are devices, FIFOs, links or
// files of a given mode; memory that runs out; pages larger than the
// page-size limit; multi-page inputs held one page at a time; signals in the
// middle of a batch; pages that an output format cannot hold. Each test runs
// the built tool as a user would, memory limits under `ulimit -v` in the
// child only.
#ifdef TONECUT_TOOL_PATH

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "dib/dib_header.h"
#include "support/dib_builder.h"
#include "support/tool_runner.h"

#if defined(TONECUT_FORMAT_SAMPLES) && defined(TONECUT_HAVE_TIFF) && defined(TONECUT_HAVE_PNG)
#define TONECUT_SAFETY_TIFF_TESTS 1
#include <tiffio.h>
#include <zlib.h>

#include "pages/formats/hostile_files.h"
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TONECUT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TONECUT_SANITIZED 1
#endif
#endif

extern char** environ;

namespace tonecut::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTool = TONECUT_TOOL_PATH;

// Sanitizers reserve terabytes of shadow memory: a limit on the address
// space cannot be set under them.
#ifdef TONECUT_SANITIZED
constexpr bool kCanLimitMemory = false;
#else
constexpr bool kCanLimitMemory = true;
#endif

void Put32(std::vector<uint8_t>* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes->push_back(uint8_t(value >> (8 * i)));
}

// A BMP file of `dib`, the pixels right after its header and table.
std::vector<uint8_t> BmpFile(const std::vector<uint8_t>& dib, uint32_t tableBytes) {
  std::vector<uint8_t> file = {'B', 'M'};
  Put32(&file, uint32_t(14 + dib.size()));
  Put32(&file, 0);
  Put32(&file, 14 + 40 + tableBytes);
  file.insert(file.end(), dib.begin(), dib.end());
  return file;
}

DibRecipe GreyPage(int32_t width, int32_t height) {
  DibRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.palette = GreyPalette(256);
  recipe.pixel = [](int32_t x, int32_t y) -> uint32_t { return (x * 7 + y * 3) % 5 == 0 ? 40 : 200; };
  return recipe;
}

std::vector<uint8_t> GreyBmp(int32_t width, int32_t height) {
  return BmpFile(BuildDib(GreyPage(width, height)), 1024);
}

// Only a header: a BMP that claims `width` x `height` pixels at 8 bits with
// a two-entry table and `data` after it.
std::vector<uint8_t> BmpHeaderOnly(int32_t width, int32_t height, uint32_t compression,
                                   const std::vector<uint8_t>& data) {
  DibHeader header = MakeDibHeader(width, height, 8, 2);
  header.biCompression = compression;
  header.biSizeImage = int32_t(data.size());
  std::vector<uint8_t> dib(kDibHeaderSize);
  WriteDibHeader(header, dib.data());
  for (int i = 0; i < 2; ++i) Put32(&dib, i == 0 ? 0 : 0xFFFFFF);
  dib.insert(dib.end(), data.begin(), data.end());
  return BmpFile(dib, 8);
}

struct ToolRun {
  int exitCode = -1;  // -1 when it ended by a signal
  int signal = 0;
  std::string errors;
};

class ToolSafetyTest : public ScratchDirectoryTest {
 protected:
  ToolSafetyTest() : ScratchDirectoryTest("tonecut-safety-test") {}

  // Starts the tool with `args`, standard output into `output`, standard
  // error into the test directory, and an address space of at most
  // `memoryKb` (0: no limit), as `ulimit -v` sets it. The signals under
  // test have their default action in the child, whatever the test runner
  // was started with.
  pid_t Start(const std::vector<std::string>& args, uint64_t memoryKb = 0,
              const std::string& output = "/dev/null") {
    std::vector<std::string> words = {kTool};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string errors = Path(".stderr").string();
    const pid_t pid = fork();
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      if (memoryKb != 0) {
        const rlimit limit = {memoryKb * 1024, memoryKb * 1024};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
      }
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (const int number : {SIGINT, SIGTERM, SIGHUP}) signal(number, SIG_DFL);
      execve(argv[0], argv.data(), environ);
      _exit(127);
    }
    return pid;
  }

  ToolRun Wait(pid_t pid) {
    ToolRun run;
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) {
      ADD_FAILURE() << "the tool did not start";
      return run;
    }
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    const std::vector<uint8_t> text = ReadFile(Path(".stderr"));
    run.errors.assign(text.begin(), text.end());
    fs::remove(Path(".stderr"));
    return run;
  }

  ToolRun Run(const std::vector<std::string>& args, uint64_t memoryKb = 0,
              const std::string& output = "/dev/null") {
    return Wait(Start(args, memoryKb, output));
  }

  // Files left under `folder` (relative to it) whose names start with
  // ".tonecut-": temporary files.
  std::vector<std::string> TemporaryFiles(const fs::path& folder) const {
    std::vector<std::string> found;
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".tonecut-", 0) == 0) found.push_back(fs::relative(entry.path(), folder).string());
    }
    return found;
  }
};

// An output that is not a regular file is written in place and stays what
// it was; a write error there is reported.
TEST_F(ToolSafetyTest, OutputsThatAreNotRegularFilesAreWrittenInPlace) {
  WriteFile(Path("page.bmp"), GreyBmp(60, 40));
  const std::string input = Path("page.bmp").string();
  ASSERT_EQ(Run({input, "-o", Path("reference.bmp").string()}).exitCode, 0);
  const std::vector<uint8_t> reference = ReadFile(Path("reference.bmp"));
  ASSERT_FALSE(reference.empty());

  // A FIFO: its reader gets the page. The second name of the FIFO lets the
  // test end a reader that would otherwise wait for ever.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(link(Path("fifo").c_str(), Path("fifo-again").c_str()), 0);
  std::vector<uint8_t> received;
  std::thread reader([&] {
    const int fd = open(Path("fifo-again").c_str(), O_RDONLY);
    if (fd < 0) return;
    uint8_t buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
      received.insert(received.end(), buffer, buffer + got);
    close(fd);
  });
  ToolRun run = Run({input, "-o", Path("fifo").string()});
  const int unblock = open(Path("fifo-again").c_str(), O_WRONLY | O_NONBLOCK);
  if (unblock >= 0) close(unblock);
  reader.join();
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_TRUE(received == reference) << received.size() << " bytes received";
  EXPECT_TRUE(fs::is_fifo(Path("fifo")));

  // A refused input writes nothing, and a reader at the FIFO sees the end of
  // the data rather than waiting for ever. (Linux reports the hang-up only
  // once a writer has come and gone: before the tool runs there is none.)
  WriteFile(Path("bad.bmp"), {'B', 'M', 0, 0});
  const int waiting = open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(waiting, 0);
  run = Run({Path("bad.bmp").string(), "-o", Path("fifo").string()});
  EXPECT_EQ(run.exitCode, 1) << run.errors;
  pollfd ended = {waiting, POLLIN, 0};
  EXPECT_EQ(poll(&ended, 1, 0), 1);
  EXPECT_TRUE(ended.revents & POLLHUP);
  uint8_t byte = 0;
  EXPECT_EQ(read(waiting, &byte, 1), 0);
  close(waiting);
  EXPECT_TRUE(fs::is_fifo(Path("fifo")));

  // A link to the file that standard output is, as /dev/stdout is.
  fs::create_symlink("/proc/self/fd/1", Path("to-stdout"));
  run = Run({input, "-o", Path("to-stdout").string()}, 0, Path("captured.bmp").string());
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_TRUE(ReadFile(Path("captured.bmp")) == reference);
  EXPECT_TRUE(fs::is_symlink(Path("to-stdout")));

  // Character devices of our own, made where the test may make them: the
  // null device and the device that is always full.
  if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      mknod(Path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "no character devices can be made here (" << std::strerror(errno) << "): not run";
  }
  run = Run({input, "-o", Path("null").string()});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_TRUE(fs::is_character_file(Path("null")));
  run = Run({input, "-o", Path("full").string()});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(run.errors.find("page.bmp: cannot write " + Path("full").string() + ": no space left"),
            std::string::npos)
      << run.errors;
  EXPECT_TRUE(fs::is_character_file(Path("full")));
  EXPECT_EQ(TemporaryFiles(dir_), std::vector<std::string>{});
}

// A replaced output keeps its permission bits and owner; a link stays a
// link, and the file it leads to is replaced beside itself.
TEST_F(ToolSafetyTest, ReplacedOutputsKeepTheirModeOwnerAndLinks) {
  WriteFile(Path("page.bmp"), GreyBmp(60, 40));
  const std::string input = Path("page.bmp").string();
  ASSERT_EQ(Run({input, "-o", Path("reference.bmp").string()}).exitCode, 0);
  const std::vector<uint8_t> reference = ReadFile(Path("reference.bmp"));
  const std::vector<uint8_t> old = {'o', 'l', 'd'};

  WriteFile(Path("private.bmp"), old);
  ASSERT_EQ(chmod(Path("private.bmp").c_str(), 0600), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(Path("private.bmp").c_str(), 4321, 8765), 0);
  }
  ToolRun run = Run({input, "-o", Path("private.bmp").string()});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  struct stat status {};
  ASSERT_EQ(stat(Path("private.bmp").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, 8765u);
  }
  EXPECT_TRUE(ReadFile(Path("private.bmp")) == reference);

  fs::create_directory(Path("pages"));
  WriteFile(Path("pages/target.bmp"), old);
  struct Case {
    const char* name;
    const char* link;
    const char* leadsTo;  // as the link says it
    const char* target;   // the file that gets the page
  };
  const Case kCases[] = {
      {"relative_link", "link.bmp", "pages/target.bmp", "pages/target.bmp"},
      {"link_to_a_link", "link-of-link.bmp", "link.bmp", "pages/target.bmp"},
      {"link_to_a_new_file", "new-link.bmp", "pages/new.bmp", "pages/new.bmp"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::create_symlink(c.leadsTo, Path(c.link));
    WriteFile(Path("pages/target.bmp"), old);
    run = Run({input, "-o", Path(c.link).string()});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_TRUE(fs::is_symlink(Path(c.link)));
    EXPECT_EQ(fs::read_symlink(Path(c.link)).string(), c.leadsTo);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path(c.target))));
    EXPECT_TRUE(ReadFile(Path(c.target)) == reference);
  }
  EXPECT_EQ(TemporaryFiles(dir_), std::vector<std::string>{});
}

// In a sticky directory that everyone may write to, a link, FIFO or device
// that another user made is refused, whoever runs the tool: root's -d into
// such a directory neither follows another user's link into a private
// directory nor waits at or writes into another user's FIFO or device. The
// same link owned by the user, or outside such a directory, is followed.
// Root gives the files to the unprivileged user "nobody" (lchown), as if
// that user had made them.
TEST_F(ToolSafetyTest, WhatAnotherUserPlantsInASharedDirectoryIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files to another user: not run";
  const passwd* other = getpwnam("nobody");
  if (other == nullptr) GTEST_SKIP() << "no user \"nobody\" here: not run";
  fs::permissions(dir_, fs::perms(0755));
  for (const auto& [name, mode] :
       {std::pair<const char*, mode_t>{"private", 0700}, {"shared", 01777}, {"plain", 0777}, {"inputs", 0755}}) {
    ASSERT_TRUE(fs::create_directory(Path(name)));
    ASSERT_EQ(chmod(Path(name).c_str(), mode), 0);
  }
  const std::vector<uint8_t> secret = {'s', 'e', 'c', 'r', 'e', 't'};
  enum What { kLink, kFifo, kDevice };
  struct Case {
    const char* name;
    const char* directory;
    What what;
    bool another;         // given to "nobody"
    const char* refusal;  // null: written through the link
  };
  const Case kCases[] = {
      {"others_link_in_shared", "shared", kLink, true,
       "is a symbolic link in a sticky directory that everyone may write to, and owned by another user: not "
       "followed"},
      {"own_link_in_shared", "shared", kLink, false, nullptr},
      {"others_link_elsewhere", "plain", kLink, true, nullptr},
      {"others_fifo_in_shared", "shared", kFifo, true,
       "is a FIFO in a sticky directory that everyone may write to, and owned by another user: not written"},
      {"others_device_in_shared", "shared", kDevice, true,
       "is a character device in a sticky directory that everyone may write to, and owned by another user: not "
       "written"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path input = Path("inputs/" + std::string(c.name) + ".bmp");
    const fs::path victim = Path("private/" + std::string(c.name) + ".bmp");
    const fs::path planted = Path(std::string(c.directory) + "/" + c.name + ".bmp");
    WriteFile(input, GreyBmp(40, 30));
    WriteFile(victim, secret);
    const int made = c.what == kLink   ? symlink(victim.c_str(), planted.c_str())
                     : c.what == kFifo ? mkfifo(planted.c_str(), 0666)
                                       : mknod(planted.c_str(), S_IFCHR | 0666, makedev(1, 3));
    if (made != 0 && c.what == kDevice) {
      std::cerr << "no character device can be made here (" << std::strerror(errno) << "): case not run\n";
      continue;
    }
    ASSERT_EQ(made, 0) << std::strerror(errno);
    ASSERT_EQ(c.another ? lchown(planted.c_str(), other->pw_uid, other->pw_gid) : 0, 0);

    const ToolRun run = Run({input.string(), "-d", Path(c.directory).string()});
    if (c.refusal == nullptr) {
      EXPECT_EQ(run.exitCode, 0) << run.errors;
      const std::vector<uint8_t> written = ReadFile(victim);
      EXPECT_TRUE(written.size() > 2 && written[0] == 'B' && written[1] == 'M');
      EXPECT_TRUE(fs::is_symlink(planted));
    } else {
      EXPECT_EQ(run.exitCode, 3) << run.errors;  // an output not written
      EXPECT_NE(run.errors.find(c.refusal), std::string::npos) << run.errors;
      EXPECT_TRUE(ReadFile(victim) == secret);
    }
  }
  EXPECT_EQ(TemporaryFiles(dir_), std::vector<std::string>{});
}

// The temporary files that a killed run leaves (kill -9 runs no handler) are
// removed by the next run into their directory: names that only the tool
// makes, of this host, whose process is gone, and only regular files. A live
// process's file, another host's, a user's file of a name much like ours, and
// a link or a directory of our name stay.
TEST_F(ToolSafetyTest, LeftoversOfAKilledRunAreRemovedByTheNext) {
  // Beyond the largest process ID that Linux gives: never a live process,
  // where a child just ended might have its ID given again on a busy machine.
  const std::string gone = "99999999";
  char host[256] = "";
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const std::string ours = std::string(".tonecut-") + host + "-";
  fs::create_directory(Path("out"));
  const std::string leftover = ours + gone + "-3.tmp";
  const std::vector<std::string> kept = {ours + std::to_string(getpid()) + "-0.tmp",
                                         ".tonecut-elsewhere.example-" + gone + "-3.tmp", leftover + ".orig",
                                         ours + gone + ".tmp", ours + gone + "-3-1.tmp"};
  for (const std::string& name : kept) WriteFile(Path("out/" + name), {1, 2, 3});
  fs::create_symlink(Path("out/" + kept[2]), Path("out/" + ours + gone + "-4.tmp"));
  fs::create_directory(Path("out/" + ours + gone + "-5.tmp"));
  WriteFile(Path("out/" + leftover), {1, 2, 3});
  WriteFile(Path("page.bmp"), GreyBmp(40, 30));

  const ToolRun run = Run({Path("page.bmp").string(), "-d", Path("out").string()});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  // The link is seen for itself (the listing gives a link as its target).
  EXPECT_TRUE(fs::is_symlink(Path("out/" + ours + gone + "-4.tmp")));
  fs::remove(Path("out/" + ours + gone + "-4.tmp"));
  std::vector<std::string> left = TemporaryFiles(Path("out"));
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = kept;
  expected.push_back(ours + gone + "-5.tmp");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

#ifdef TONECUT_SAFETY_TIFF_TESTS
// Memory that runs out while a page is read, converted or written fails that
// page and its input only; the batch goes on and nothing is left behind.
TEST_F(ToolSafetyTest, MemoryThatRunsOutFailsOnlyThatPage) {
  if (!kCanLimitMemory) GTEST_SKIP() << "built with a sanitizer: the address space cannot be limited";
  std::vector<std::string> args = {"-j", "2"};
  for (int i = 0; i < 6; ++i) {
    const std::string name = "good" + std::to_string(i) + ".bmp";
    WriteFile(Path(name), GreyBmp(150 + i, 130));
    args.push_back(Path(name).string());
  }
  // 20000 x 20000 colour pages (1.2 GB each as a DIB, under the page-size
  // limit) of a few bytes: a truncated PNG and a TIFF of one short JPEG
  // strip (a codec whose data sets no bound on what it decodes to).
  WriteFile(Path("huge.png"), PngHeaderOnly(20000, 20000, 8, 2, {0x78, 0x9C, 0x03, 0x00}));
  WriteFile(Path("vast.tif"), TiffHeaderOnly(20000, 20000, 3, COMPRESSION_JPEG, 16));
  // And a 24000 x 24000 RLE page that the library cannot expand and load
  // in that space.
  WriteFile(Path("wide.bmp"), BmpHeaderOnly(24000, 24000, 1, {0x00, 0x01}));
  args.insert(args.begin() + 4, Path("huge.png").string());
  args.insert(args.begin() + 6, Path("vast.tif").string());
  args.insert(args.begin() + 7, Path("wide.bmp").string());
  args.insert(args.end(), {"-d", Path("out").string()});

  const ToolRun run = Run(args, 1000 * 1000);
  EXPECT_EQ(run.signal, 0) << run.errors;
  EXPECT_EQ(run.exitCode, 1) << run.errors;
  for (const char* name : {"huge.png", "vast.tif"}) {
    EXPECT_NE(run.errors.find(Path(name).string() + ": not enough memory for a 20000 x 20000 page"),
              std::string::npos)
        << run.errors;
  }
  EXPECT_NE(run.errors.find(Path("wide.bmp").string() + ": not enough memory for a 24000 x 24000 page"),
            std::string::npos)
      << run.errors;
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(fs::exists(Path("out/good" + std::to_string(i) + ".bmp"))) << i;
  EXPECT_FALSE(fs::exists(Path("out/huge.bmp")));
  EXPECT_FALSE(fs::exists(Path("out/vast.bmp")));
  EXPECT_FALSE(fs::exists(Path("out/wide.bmp")));
  EXPECT_EQ(TemporaryFiles(dir_), std::vector<std::string>{});
}

// Pages over the page-size limit, and pages whose data cannot be in the
// file, are refused from their header: under an address space far smaller
// than any of them, with nothing allocated for them first.
TEST_F(ToolSafetyTest, PagesOverTheLimitAreRefusedFromTheirHeader) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<std::string> options;
    const char* refusal;  // null: converts
  };
  const std::vector<uint8_t> endOfBitmap = {0x00, 0x01};
  const Case kCases[] = {
      {"rle_bmp_of_30000_squared",
       BmpHeaderOnly(30000, 30000, 1, endOfBitmap),
       {},
       "30000 x 30000 pixels is more than the page-size limit of 600000000 pixels"},
      {"png_rgba16_of_26000_squared",
       PngHeaderOnly(26000, 26000, 16, 6, {0x78, 0x9C}),
       {},
       "PNG: 26000 x 26000 pixels is more than the page-size limit of 600000000 pixels"},
      {"tiff_of_33554440_by_33",
       TiffHeaderOnly(33554440, 33, 1, COMPRESSION_ADOBE_DEFLATE, 16),
       {},
       "TIFF page 1: 33554440 x 33 pixels is more than the page-size limit of 600000000 pixels"},
      {"pgm_of_30000_squared",
       {'P', '5', '\n', '3', '0', '0', '0', '0', ' ', '3', '0', '0', '0', '0', '\n', '2', '5', '5', '\n', 0, 0},
       {},
       "PNM image 1: 30000 x 30000 pixels is more than the page-size limit of 600000000 pixels"},
      {"uncompressed_tiff_strip_beyond_the_file",
       TiffHeaderOnly(20000, 20000, 1, COMPRESSION_NONE, 16),
       {},
       "TIFF page 1: the pixel data is truncated: strip 1 needs "},
      {"uncompressed_bmp_without_its_rows",
       BmpHeaderOnly(20000, 20000, 0, {0, 0, 0, 0}),
       {},
       "pixel data is shorter than the header describes"},
      {"below_a_limit_given",
       GreyBmp(40, 30),
       {"--max-pixels", "1199"},
       "40 x 30 pixels is more than the page-size limit of 1199 pixels"},
      {"at_a_limit_given", GreyBmp(40, 30), {"--max-pixels", "1200"}, nullptr},
      {"no_limit", GreyBmp(40, 30), {"--max-pixels", "0"}, nullptr},
      // Without a limit, a page a DIB cannot hold is still refused from its
      // header, with the DIB's limit named.
      {"no_limit_beyond_what_a_dib_holds",
       TiffHeaderOnly(70000, 70000, 1, COMPRESSION_ADOBE_DEFLATE, 16),
       {"--max-pixels", "0"},
       "TIFF page 1: 70000 x 70000 pixels at 8 bits is too large for a DIB"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("input"), c.file);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {Path("input").string(), "-o", Path("out.bmp").string()});
    const ToolRun run = Run(args, kCanLimitMemory ? 300 * 1000 : 0);
    if (c.refusal == nullptr) {
      EXPECT_EQ(run.exitCode, 0) << run.errors;
      EXPECT_TRUE(fs::exists(Path("out.bmp")));
    } else {
      EXPECT_EQ(run.exitCode, 1) << run.errors;
      EXPECT_NE(run.errors.find(Path("input").string() + ": " + c.refusal), std::string::npos) << run.errors;
      EXPECT_FALSE(fs::exists(Path("out.bmp")));
    }
    fs::remove(Path("out.bmp"));
  }
}

// `count` pages of `width` x `height`, written with libtiff row by row:
// white 1-bit pages in Group 4, or grey pages with a pattern, in Deflate.
void WriteManyPages(const fs::path& path, int count, uint32_t width, uint32_t height, bool bilevel) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  std::vector<uint8_t> row(bilevel ? (width + 7) / 8 : width);
  for (int page = 0; page < count; ++page) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, bilevel ? height : 64u);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < row.size() && !bilevel; ++x) row[x] = (x / 3 + y / 5 + page) % 7 == 0 ? 30 : 220;
      ASSERT_GE(TIFFWriteScanline(tiff, row.data(), y, 0), 0);
    }
    ASSERT_TRUE(TIFFWriteDirectory(tiff));
  }
  TIFFClose(tiff);
}

// The page numbers of every page of a TIFF file, as "index/count".
std::vector<std::string> PageNumbers(const fs::path& path) {
  std::vector<std::string> numbers;
  TIFFSetErrorHandler(nullptr);
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return numbers;
  do {
    uint16_t index = 0, count = 0;
    TIFFGetField(tiff, TIFFTAG_PAGENUMBER, &index, &count);
    numbers.push_back(std::to_string(index) + "/" + std::to_string(count));
  } while (TIFFReadDirectory(tiff));
  TIFFClose(tiff);
  return numbers;
}

// A long multi-page input is held one page at a time with -j 1, read,
// converted and written (appended to one TIFF) before the next, and a few
// pages at a time with -j 3: 40 pages of 8 MB each (72 MB more each while
// converted) fit in an address space that could not hold them together.
TEST_F(ToolSafetyTest, MultiPageInputsAreConvertedOnePageAtATime) {
  if (!kCanLimitMemory) GTEST_SKIP() << "built with a sanitizer: the address space cannot be limited";
  constexpr int kPages = 40;
  WriteManyPages(Path("long.tif"), kPages, 16000, 4000, true);
  std::vector<std::string> expected;
  for (int i = 0; i < kPages; ++i) expected.push_back(std::to_string(i) + "/" + std::to_string(kPages));
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    const ToolRun run = Run({"-j", jobs, Path("long.tif").string(), "-o", Path("out.tif").string()}, 600 * 1000);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(PageNumbers(Path("out.tif")), expected);
  }

  // A single page is written as before, without a page number.
  WriteManyPages(Path("one.tif"), 1, 300, 200, false);
  ASSERT_EQ(Run({Path("one.tif").string(), "-o", Path("one-bw.tif").string()}).exitCode, 0);
  EXPECT_EQ(PageNumbers(Path("one-bw.tif")), std::vector<std::string>{"0/0"});
}

// Any number of page files is written: two inputs at once, whose pages
// together outnumber what the temporary-file table first holds, all kept
// until their input's last page.
TEST_F(ToolSafetyTest, EveryPageFileIsWrittenHoweverMany) {
  constexpr int kPages = 1100;
  WriteManyPages(Path("a.tif"), kPages, 8, 8, true);
  WriteManyPages(Path("b.tif"), kPages, 8, 8, true);
  const ToolRun run =
      Run({"-j", "2", "-f", "png", Path("a.tif").string(), Path("b.tif").string(), "-d", Path("out").string()});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(Path("out"))) files += entry.path().extension() == ".png";
  EXPECT_EQ(files, size_t{2 * kPages});
  EXPECT_TRUE(fs::exists(Path("out/a-p1100.png")));
  EXPECT_TRUE(fs::exists(Path("out/b-p1100.png")));
  EXPECT_EQ(TemporaryFiles(dir_), std::vector<std::string>{});
}

// SIGINT, SIGTERM and SIGHUP in the middle of a batch remove its temporary
// files and end the tool by that signal, quietly; the outputs already in place are
// complete.
TEST_F(ToolSafetyTest, SignalsRemoveTheTemporaryFiles) {
  constexpr int kPages = 24;
  WriteManyPages(Path("a.tif"), kPages, 1200, 1200, false);
  fs::copy_file(Path("a.tif"), Path("b.tif"));
  fs::copy_file(Path("a.tif"), Path("c.tif"));
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(number));
    fs::remove_all(Path("out"));
    const pid_t pid = Start({"-j", "2", Path("a.tif").string(), Path("b.tif").string(), Path("c.tif").string(),
                             "-d", Path("out").string()});
    // Wait until a temporary file is there, then interrupt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      seen = !TemporaryFiles(Path("out")).empty();
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, number);
    const ToolRun run = Wait(pid);
    ASSERT_TRUE(seen) << "no temporary file appeared";
    EXPECT_EQ(run.signal, number) << "exit " << run.exitCode << ": " << run.errors;
    // Writes that fail as the temporary files go are not reported as errors.
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(TemporaryFiles(Path("out")), std::vector<std::string>{});
    for (const char* name : {"a.tiff", "b.tiff", "c.tiff"}) {
      if (fs::exists(Path("out") / name)) {
        EXPECT_EQ(PageNumbers(Path("out") / name).size(), size_t{kPages}) << name;
      }
    }
  }
}

// A page that an output format cannot hold is refused with the limit and the
// page's size; the reading side takes what the page-size limit allows.
TEST_F(ToolSafetyTest, FormatLimitsAreNamed) {
  // 1000001 x 1 grey, as a PNG (written by hand: libpng writes no such file)
  // and as a BMP.
  const uint32_t width = 1000001;
  std::vector<uint8_t> row(1 + width, 200);
  row[0] = 0;  // no filter
  uLongf packedSize = compressBound(uLong(row.size()));
  std::vector<uint8_t> packed(packedSize);
  ASSERT_EQ(compress2(packed.data(), &packedSize, row.data(), uLong(row.size()), 9), Z_OK);
  packed.resize(packedSize);
  std::vector<uint8_t> png = PngHeaderOnly(width, 1, 8, 0, packed);
  PutChunk(&png, "IEND", {});
  WriteFile(Path("wide.png"), png);
  WriteFile(Path("wide.bmp"), GreyBmp(int32_t(width), 1));

  ToolRun run = Run({Path("wide.png").string(), "-o", Path("wide-bw.bmp").string()});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  run = Run({Path("wide.bmp").string(), "-o", Path("wide-bw.png").string()});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(
      run.errors.find("PNG: a PNG file holds at most 1000000 x 1000000 pixels here; this page is 1000001 x 1"),
      std::string::npos)
      << run.errors;
  EXPECT_FALSE(fs::exists(Path("wide-bw.png")));
  EXPECT_EQ(TemporaryFiles(dir_), std::vector<std::string>{});
}
#endif  // TONECUT_SAFETY_TIFF_TESTS

}  // namespace
}  // namespace tonecut::test

#endif  // TONECUT_TOOL_PATH
