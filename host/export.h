// What the host library exports: its API, the two faces other programs build against (what
// a plug-in sees and the front API). Everything else in the library is hidden; it is built
// with hidden visibility, so only declarations marked KESTRIN_HOST_API are exported, and
// the standard-library and oneTBB instances it uses stay inside it.
#pragma once

#define KESTRIN_HOST_API __attribute__((visibility("default")))
