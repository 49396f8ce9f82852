"""Every allocation, lock and thread start that a call makes, failed in turn:
the call fails cleanly or gives what it gives without the fault, and leaves
no block, heap allocation or thread handle behind."""

import numpy
import pytest

import tonecut
from tonecut._tonecut import _testing as hooks
from conftest import EXAMPLES, make_page

FAULTS = [
    ("global allocation", hooks.fail_global_allocation),
    ("heap allocation", hooks.fail_heap_allocation),
    ("lock", hooks.fail_lock),
    ("thread start", hooks.fail_thread_start),
]


def alive():
    return hooks.live_global_blocks(), hooks.live_heap_allocations(), hooks.open_thread_handles()


def sweep(call):
    """Fails the k-th operation of each kind for k = 1, 2, ... until a call runs without the fault firing."""
    hooks.clear_faults()
    expected = call()
    before = alive()
    outcomes = set()
    for name, fail in FAULTS:
        for k in range(1, 200):
            hooks.clear_faults()
            fail(k)
            try:
                result = call()
            except MemoryError:
                result = MemoryError
            fired = hooks.fault_fired()
            hooks.clear_faults()
            assert alive() == before, (name, k)
            if not fired:
                assert result is not MemoryError and numpy.array_equal(result, expected), (name, k)
                break
            outcomes.add(result is MemoryError)
        else:
            pytest.fail(f"the {name} faults never ran out")
    return outcomes


@pytest.fixture(autouse=True)
def no_faults_left():
    yield
    hooks.clear_faults()


def test_binarize_under_faults():
    page = make_page(200, 230, channels=3, seed=1)
    outcomes = sweep(lambda: tonecut.binarize(page))
    assert True in outcomes  # some fault shows as MemoryError
    sweep(lambda: tonecut.binarize(page, method="global"))


def test_convert_dib_under_faults():
    dib = EXAMPLES[0].read_bytes()[14:]

    def call():
        result, err = tonecut.convert_dib(dib, "MakeBinaryImage", 2)
        return numpy.frombuffer(result, numpy.uint8) if result is not None else numpy.array([err])

    sweep(call)


def test_convert_file_under_faults(tmp_path):
    target = tmp_path / "out.bmp"

    def call():
        try:
            tonecut.convert_file(EXAMPLES[1], target)
        except (ValueError, OSError):  # reported as the tool reports it: refused, or not written
            return numpy.array([1])
        return numpy.frombuffer(target.read_bytes(), numpy.uint8)

    sweep(call)
