from typing import Any, List, NoReturn, Sequence, Tuple

USAGE: str
EXIT_CONVERTED: int
EXIT_REFUSED: int
EXIT_USAGE: int
EXIT_NOT_WRITTEN: int
EXIT_INTERRUPTED: int
GROUP_SECONDS: float
DEFAULT_GROUP_FILES: int
DEFAULT_GROUP_BYTES: int

def convert_group(
    inputs: Sequence[str], outputs: Sequence[str], output_dir: str, settings: Any,
    protected_paths: Sequence[str]
) -> Tuple[float, List[Tuple[int, List[str], str, int, int, int]]]: ...
def run(argv: Sequence[str]) -> int: ...
def main() -> NoReturn: ...
