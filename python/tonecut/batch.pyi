from typing import List, NoReturn, Sequence, Tuple

USAGE: str
EXIT_CONVERTED: int
EXIT_REFUSED: int
EXIT_USAGE: int
EXIT_NOT_WRITTEN: int

def convert_one(source: str, target: str, option_words: Sequence[str]) -> Tuple[int, List[str]]: ...
def run(argv: Sequence[str]) -> int: ...
def main() -> NoReturn: ...
