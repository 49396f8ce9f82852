from os import PathLike
from typing import Callable, Literal, Optional, Tuple, Union, overload

import numpy
import numpy.typing

try:
    from PIL.Image import Image as _PillowImage
except ImportError:  # Pillow is optional
    _PillowImage = object  # type: ignore[misc, assignment]

_Progress = Optional[Callable[[int], object]]
_Path = Union[str, bytes, "PathLike[str]", "PathLike[bytes]"]

__all__ = ["binarize", "convert_dib", "convert_file"]
__version__: str

@overload
def binarize(
    image: numpy.typing.NDArray[numpy.uint8],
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
    progress: _Progress = ...,
) -> _PillowImage: ...
def convert_dib(
    data: Union[bytes, bytearray, memoryview],
    call: Literal["ColorToBinary", "GrayToBinary", "MakeBinaryImage"] = ...,
    mode: int = ...,
    value: int = ...,
    *,
    bw_level: int = ...,
    adjoin_diff_level: int = ...,
    progress: _Progress = ...,
) -> Tuple[Optional[bytes], int]: ...
def convert_file(src: _Path, dst: _Path, **options: Union[str, int, float, bool, None]) -> None: ...
def tool_options(**options: Union[str, int, float, bool, None]) -> list[str]: ...
