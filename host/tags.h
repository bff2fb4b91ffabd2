// The host's tag codes and class identifiers: registration tags, input attributes and the
// attribute of a new image. The top hex digit of each code gives its value kind (taglist.h).
#pragma once

#include "fuid.h"
#include "taglist.h"

namespace kestrin::host {

// Registration record tags.
inline constexpr Tag RegCreate = 0x60000000;
inline constexpr Tag RegInitFunc = 0x60000001;
inline constexpr Tag RegCleanupFunc = 0x60000002;
inline constexpr Tag RegScriptInfo = 0x60000005;
inline constexpr Tag RegParentClass = 0x60000010;
inline constexpr Tag RegKind = 0x10000000;
inline constexpr Tag RegOption03 = 0x10000003;
inline constexpr Tag RegOption17 = 0x10000017;
inline constexpr Tag RegOption19 = 0x10000019;
inline constexpr Tag RegName = 0x30000002;
inline constexpr Tag RegCategory = 0x30000003;
inline constexpr Tag RegShortName = 0x30000004;
inline constexpr Tag RegDescription = 0x30000005;
inline constexpr Tag RegHelpText = 0x30000008;
inline constexpr Tag RegIcon = 0x3000000f;

// Input attributes.
inline constexpr Tag LINKID_DataType = 0x88020000;
inline constexpr Tag INPID_InputControl = 0x80030000;
inline constexpr Tag INPID_DefaultID = 0x80030003;
inline constexpr Tag INP_Default = 0x20030004;
inline constexpr Tag INP_MinAllowed = 0x20030000;
inline constexpr Tag INP_MaxAllowed = 0x20030001;
inline constexpr Tag INP_MaxScale = 0x20030003;
inline constexpr Tag INP_Integer = 0x1003000c;
inline constexpr Tag INP_Required = 0x10030002;
inline constexpr Tag LINK_Main = 0x10020001;
inline constexpr Tag INP_External = 0x10030000;
inline constexpr Tag INP_Passive = 0x10030010;
inline constexpr Tag INP_ReadOnly = 0x1003000a;
inline constexpr Tag IC_ControlGroup = 0x10030006;
inline constexpr Tag IC_ControlChannel = 0x10030007;
inline constexpr Tag LBLC_GroupName = 0x30040000;
inline constexpr Tag MBTNC_AddButton = 0x38040000;
inline constexpr Tag MBTNC_MultiButtonFlag = 0x1005000a;

// The attribute of a new image: the image whose size it takes.
inline constexpr Tag IMG_Like = 0x60020000;

// Value kinds and controls.
inline const FuID CLSID_DataType_Number{"Number"};
inline const FuID CLSID_DataType_Image{"Image"};
inline const FuID CLSID_DataType_FuID{"FuID"};
inline const FuID CLSID_InputControl_Slider{"SliderControl"};
inline const FuID CLSID_InputControl_Checkbox{"CheckboxControl"};
inline const FuID CLSID_InputControl_Color{"ColorControl"};
inline const FuID CLSID_InputControl_Label{"LabelControl"};
inline const FuID CLSID_InputControl_MultiButtonID{"MultiButtonIDControl"};
inline const FuID CLSID_InputControl_Image{"ImageControl"};

}  // namespace kestrin::host
