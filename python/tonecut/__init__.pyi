from collections.abc import Iterator, Mapping
from os import PathLike
from typing import Any, Callable, Literal, Optional, Tuple, Union, overload

import numpy
import numpy.typing

try:
    from PIL.Image import Image as _PillowImage
except ImportError:  # Pillow is optional
    _PillowImage = object  # type: ignore[misc, assignment]

_Progress = Optional[Callable[[int], object]]
_Path = Union[str, bytes, "PathLike[str]", "PathLike[bytes]"]

__all__ = ["Analysis", "analyze", "binarize", "convert_dib", "convert_file"]
__version__: str

_Page = Union[
    numpy.typing.NDArray[numpy.uint8],
    numpy.typing.NDArray[numpy.uint16],
    numpy.typing.NDArray[numpy.floating[Any]],
    numpy.typing.NDArray[numpy.bool_],
]

@overload
def binarize(
    image: _Page,
    *,
    method: Literal["adaptive", "global", "fixed", "auto"] = ...,
    bw_level: int = ...,
    adjoin_diff_level: int = ...,
    rule: Optional[Literal["colour", "grey"]] = ...,
    threshold: Optional[int] = ...,
    shift: int = ...,
    dropout: Literal["none", "max", "red", "green", "blue"] = ...,
    flat_share: Optional[float] = ...,
    despeckle: int = ...,
    clean: bool = ...,
    max_pixels: int = ...,
    progress: _Progress = ...,
) -> numpy.typing.NDArray[numpy.bool_]: ...
@overload
def binarize(
    image: _PillowImage,
    *,
    method: Literal["adaptive", "global", "fixed", "auto"] = ...,
    bw_level: int = ...,
    adjoin_diff_level: int = ...,
    rule: Optional[Literal["colour", "grey"]] = ...,
    threshold: Optional[int] = ...,
    shift: int = ...,
    dropout: Literal["none", "max", "red", "green", "blue"] = ...,
    flat_share: Optional[float] = ...,
    despeckle: int = ...,
    clean: bool = ...,
    max_pixels: int = ...,
    progress: _Progress = ...,
) -> _PillowImage: ...

class Analysis(Mapping[str, Any]):
    method: Literal["adaptive", "global", "fixed"]
    rule: Literal["colour", "grey"]
    width: int
    height: int
    block_width: int
    block_height: int
    block_columns: int
    block_rows: int
    thresholds: numpy.typing.NDArray[numpy.int16]
    threshold: Optional[int]
    small_page: bool
    blocks: Optional[int]
    flat_blocks: Optional[int]
    flat_fraction: Optional[float]
    flat_share: Optional[float]
    bw_level: int
    adjoin_diff_level: Optional[int]
    dropped_colour: bool
    specks_removed: int
    ink_pixels: int
    cleaned: bool
    paper_level: Optional[int]
    gain: Optional[float]
    left_alone: Optional[bool]
    warning: Optional[str]
    description: str
    def __getitem__(self, key: str) -> Any: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int: ...

def analyze(
    image: Union[_Page, _PillowImage],
    *,
    method: Literal["adaptive", "global", "fixed", "auto"] = ...,
    bw_level: int = ...,
    adjoin_diff_level: int = ...,
    rule: Optional[Literal["colour", "grey"]] = ...,
    threshold: Optional[int] = ...,
    shift: int = ...,
    dropout: Literal["none", "max", "red", "green", "blue"] = ...,
    flat_share: Optional[float] = ...,
    despeckle: int = ...,
    clean: bool = ...,
    max_pixels: int = ...,
) -> Analysis: ...
def convert_dib(
    data: Union[bytes, bytearray, memoryview],
    call: Literal["ColorToBinary", "GrayToBinary", "MakeBinaryImage"] = ...,
    mode: int = ...,
    value: int = ...,
    *,
    bw_level: int = ...,
    adjoin_diff_level: int = ...,
    max_pixels: int = ...,
    progress: _Progress = ...,
) -> Tuple[Optional[bytes], int]: ...
def convert_file(
    src: _Path, dst: _Path, **options: Union[str, int, float, bool, Tuple[float, float], None]
) -> None: ...
