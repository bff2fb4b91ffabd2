"""The Kestrin tools on numpy arrays: the types of the module's functions, for editors and type
checkers. The functions themselves and their full descriptions are in the extension module."""
import os
from typing import Any, Dict, List, Literal, Optional, Sequence, Tuple, TypedDict, Union

import numpy as np
import numpy.typing as npt

__version__: str

# An image: a float32 array (H, W) or (H, W, C) with C 1 to 4 (other dtypes are converted;
# uint8 and uint16 are code values scaled to 0..1), or a path read as read() reads it.
ImageArray = npt.NDArray[Any]
# A window as OpenEXR keeps it: (xmin, ymin, xmax, ymax), inclusive, y down.
Window = Tuple[int, int, int, int]


class Image:
    """Pixels with their windows and header attributes, as a file holds them."""
    pixels: npt.NDArray[np.float32]
    data_window: Window
    display_window: Window
    pixel_aspect: float
    attributes: Dict[str, Tuple[str, Any]]
    def __init__(
        self,
        pixels: ImageArray,
        data_window: Optional[Window] = ...,
        display_window: Optional[Window] = ...,
        pixel_aspect: float = ...,
        attributes: Optional[Dict[str, Tuple[str, Any]]] = ...,
    ) -> None: ...
    @property
    def shape(self) -> Tuple[int, ...]: ...
    def __array__(self, dtype: Any = ..., copy: Any = ...) -> npt.NDArray[Any]: ...
    def __getitem__(self, key: Any) -> Any: ...
    def __len__(self) -> int: ...


ImageLike = Union[ImageArray, Image, str, "os.PathLike[str]"]
Value = Union[float, int, bool, str, ImageLike, None]


class Tool(TypedDict):
    id: str
    name: str
    category: str


class Input(TypedDict):
    id: str
    name: str
    shape: Literal["label", "slider", "checkbox", "colour", "buttons", "display", "image"]
    default: Union[float, str, None]
    min: Optional[float]
    max: Optional[float]
    max_scale: Optional[float]
    integer: bool
    required: bool
    main_link: int
    buttons: List[str]
    expects: Optional[str]
    help: str  # what the input does, in one line


class DescribedInput(Input):
    settable: bool
    aliases: List[str]
    button_aliases: Dict[str, str]


class Description(TypedDict):
    id: str
    name: str
    category: str
    summary: str
    description: str
    example: str
    text: str
    inputs: List[DescribedInput]


class Layer(TypedDict):
    view: str
    layer: str
    channels: List[str]
    type: str
    passes: List[str]


class Channel(TypedDict):
    name: str
    type: str


class Part(TypedDict):
    name: str
    view: str
    width: int
    height: int
    data_window: List[int]
    display_window: List[int]
    channels: List[Channel]
    compression: str
    line_order: str
    tiles: str
    attributes: Dict[str, str]


class Layers(TypedDict):
    kind: str
    layers: List[Layer]
    parts: List[Part]


class SizeWarning(UserWarning): ...


class InputFileError(OSError, ValueError): ...


class Result:
    @property
    def image(self) -> Optional[Union[npt.NDArray[np.float32], Image]]: ...
    @property
    def values(self) -> Dict[str, float]: ...


def tools() -> List[Tool]: ...
def info(tool: str) -> List[Input]: ...
def describe(tool: str) -> Description: ...
def layers(path: Union[str, "os.PathLike[str]"]) -> Layers: ...
def read(
    path: Union[str, "os.PathLike[str]"],
    raw: bool = ...,
    colorspace: Optional[str] = ...,
    camera: Optional[Literal["normals", "normals01", "positions"]] = ...,
    world_to_camera: Optional[Union[Sequence[float], npt.NDArray[Any]]] = ...,
    header: bool = ...,
) -> Union[npt.NDArray[np.float32], Image]: ...
def write(
    path: Union[str, "os.PathLike[str]"],
    image: Union[ImageArray, Image],
    type: Literal["float", "half", "uint8", "uint16"] = ...,
    colorspace: Optional[str] = ...,
    raw: bool = ...,
    compression: Optional[str] = ...,
) -> None: ...
def run(
    tool: str,
    inputs: Optional[Dict[str, Value]] = ...,
    threads: Optional[int] = ...,
    strict: bool = ...,
    window: Optional[Literal["main", "union", "display"]] = ...,
    metadata: bool = ...,
    **keyword_inputs: Value,
) -> Result: ...
