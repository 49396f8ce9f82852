import pickle
import shutil
import subprocess

import numpy
import pytest

from tonecut import _tonecut, _tool_command_line
from conftest import write_pnm


def test_settings_travel_with_the_words_they_were_made_in(tmp_path):
    # A batch's workers get the settings pickled: each keeps its values, the
    # words its messages are told in, and the check that -q leaves out.
    blank = str(write_pnm(tmp_path / "blank.pgm", numpy.full((140, 150), 245, numpy.uint8)))
    (tmp_path / "out").mkdir()

    def command_line(*options):
        return _tool_command_line.parse_batch_command_line([blank, "-d", str(tmp_path / "out"), *options]).settings

    cases = [
        (_tonecut.Settings(adjoin_diff_level=4, despeckle=2, dpi=(300, 200), format="png"),
         '(method="adaptive", BWLevel 5, AdjoinDiffLevel 4, despeckle=2)'),
        (command_line("--adjoin-diff-level", "4", "--despeckle", "2", "--dpi", "300,200", "-f", "png"),
         "(--method adaptive, BWLevel 5, AdjoinDiffLevel 4, --despeckle 2)"),
        (command_line("--adjoin-diff-level", "4", "--despeckle", "2", "--dpi", "300,200", "-f", "png", "-q"), None),
    ]
    for settings, told in cases:
        copy = pickle.loads(pickle.dumps(settings))
        assert repr(copy) == repr(settings) == "Settings(adjoin_diff_level=4, despeckle=2, dpi=(300.0, 200.0), " \
                                               "format='png')"
        result = _tonecut.convert_group([blank], [""], str(tmp_path / "out"), copy, [])[0]
        status, messages, output = result[:3]
        assert status == 0 and output.endswith("blank.png")
        if told is None:
            assert messages == []
        else:
            assert len(messages) == 1 and told in messages[0], messages


def test_the_conversions_do_not_hold_the_tool_s_parser():
    # Keywords fill the settings directly: only the batch's module of the
    # tool's command line holds the tool's parser.
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")

    def holds_parser(module):
        symbols = subprocess.run([nm, "-C", module.__file__], capture_output=True, text=True, check=True).stdout
        return "tonecut::tool::ParseCommandLine" in symbols

    assert holds_parser(_tool_command_line) and not holds_parser(_tonecut)
