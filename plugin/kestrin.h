// The one header a tool includes: the host types, the tool base and its declaration helpers,
// the pixel walk and the samplers.
#pragma once

#include "plugin/pixels.h"
#include "plugin/tool.h"
