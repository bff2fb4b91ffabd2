/*
 * Plays the application's side of the OpenFX interface: it opens a bundle's binary, describes its
 * effects, creates instances and renders them. The suite functions reach the running host through
 * one global pointer and turn opaque handles back into host objects after checking a tag in them.
 * Loading builds descriptors, an instance copies the descriptor of its context, and the actions
 * sent to either pass through Host::Call, whose stack of running actions decides what a suite call
 * may do. Broken rules are collected as violations while the run goes on. Instances must be
 * destroyed before their host, which unloads the effects before it closes the binary.
 */
#include "ofx/ofxhost/ofx_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

namespace ofxhost {
namespace {

// Each kind of host object carries its own tag. Handles come back as bare pointers, and the tag is
// what tells a clip from an effect, so the five values must differ.
constexpr uint32_t kPropMagic = 0x50524f50, kClipMagic = 0x434c4950, kParamMagic = 0x5041524d,
                   kParamSetMagic = 0x50534554, kEffectMagic = 0x45464354;

// Set by the Host constructor; the destructor clears it only if it still points at that host, so a
// newer host is not cut off.
Host* g_host = nullptr;  // one host at a time: the suites carry no context of their own

// Images handed out and not yet released, with the effect that fetched them.
std::mutex images_mutex;
// Looked up by address, so a pointer that was already released is simply not found and is never
// followed. It must agree with Effect::images, and both change under images_mutex.
std::map<PropertySet*, Effect*> fetched;

// True on a pool thread, and on the calling thread while it runs its own share; multiThread uses
// it to refuse nested calls.
thread_local bool spawned = false;
thread_local unsigned threadIndex = 0;

// Gives the words used in violation texts.
const char* TypeName(PropType t) {
  switch (t) {
    case PropType::Int:
      return "int";
    case PropType::Double:
      return "double";
    case PropType::String:
      return "string";
    case PropType::Pointer:
      return "pointer";
  }
  return "?";
}

// Lets the plain suite functions report through the current host; without a host the report is
// dropped.
void Violation(const std::string& what) {
  if (g_host) g_host->Violation(what);
}

// Turns a handle back into a property set. On null or a foreign tag it reports and returns null,
// and the caller then answers with a bad-handle status.
PropertySet* Set(OfxPropertySetHandle h, const char* call) {
  auto* set = reinterpret_cast<PropertySet*>(h);
  if (!set || set->magic != kPropMagic) {
    Violation(std::string(call) + " on a handle that is no property set");
    return nullptr;
  }
  return set;
}

// The property `name` of `h` for a call of type `type`; null (and a status) when the call may
// not go ahead. A name the set does not hold is an ordinary answer; a wrong type is a fault.
Prop* Lookup(OfxPropertySetHandle h, const char* name, PropType type, const char* call,
             OfxStatus* status) {
  PropertySet* set = Set(h, call);
  if (!set) {
    *status = kOfxStatErrBadHandle;
    return nullptr;
  }
  if (!name) {
    Violation(std::string(call) + " with no property name on " + set->what);
    *status = kOfxStatErrUnknown;
    return nullptr;
  }
  auto it = set->props.find(name);
  if (it == set->props.end()) {
    *status = kOfxStatErrUnknown;
    return nullptr;
  }
  // There is no conversion between types: propSetInt on the default of a double parameter is
  // reported and nothing is stored.
  if (it->second.type != type) {
    Violation(std::string(call) + " on " + set->what + ": " + name + " is a " +
              TypeName(it->second.type) + " property");
    *status = kOfxStatErrUnknown;
    return nullptr;
  }
  *status = kOfxStatOK;
  return &it->second;
}

// Picks the vector of a Prop that belongs to a C++ type. The general form has no body, so using a
// type without a specialisation fails at link time.
template <class T>
std::vector<T>& Values(Prop& p);
template <>
std::vector<int>& Values(Prop& p) {
  return p.ints;
}
template <>
std::vector<double>& Values(Prop& p) {
  return p.doubles;
}
template <>
std::vector<std::string>& Values(Prop& p) {
  return p.strings;
}
template <>
std::vector<void*>& Values(Prop& p) {
  return p.pointers;
}

// Common body of the single-value setters. A negative dim marks a list of variable length: with
// two values stored, index 2 appends and index 3 is refused. Otherwise dim itself is the limit.
template <class T>
OfxStatus SetOne(OfxPropertySetHandle h, const char* name, int index, T value, PropType type,
                 const char* call) {
  OfxStatus st;
  Prop* p = Lookup(h, name, type, call, &st);
  if (!p) return st;
  auto& v = Values<T>(*p);
  const int size = static_cast<int>(v.size());
  // Variable dimensions grow index by index; fixed ones hold what they hold.
  if (index < 0 || (p->dim >= 0 && index >= p->dim) || (p->dim < 0 && index > size)) {
    Violation(std::string(call) + " " + name + " index " + std::to_string(index) + " of " +
              std::to_string(p->dim < 0 ? size : p->dim));
    return kOfxStatErrBadIndex;
  }
  // Also reached for a fixed dimension that was created with fewer values than it allows; the gap
  // is filled with zeros or empty strings.
  if (index >= size) v.resize(static_cast<size_t>(index) + 1);
  v[static_cast<size_t>(index)] = value;
  return kOfxStatOK;
}

// Common body of the getters except the one for strings. It checks against the values really held
// and not against dim, since a dimension may not be filled yet.
template <class T>
OfxStatus GetOne(OfxPropertySetHandle h, const char* name, int index, T* out, PropType type,
                 const char* call) {
  OfxStatus st;
  Prop* p = Lookup(h, name, type, call, &st);
  if (!p) return st;
  // The name and type were checked first, so a wrong name is answered as unknown even when the
  // target is null too.
  if (!out) {
    Violation(std::string(call) + " " + name + " into null");
    return kOfxStatErrValue;
  }
  auto& v = Values<T>(*p);
  if (index < 0 || index >= static_cast<int>(v.size())) {
    Violation(std::string(call) + " " + name + " index " + std::to_string(index) + " of " +
              std::to_string(v.size()));
    return kOfxStatErrBadIndex;
  }
  *out = v[static_cast<size_t>(index)];
  return kOfxStatOK;
}

OfxStatus propSetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) {
  return SetOne<void*>(h, n, i, v, PropType::Pointer, "propSetPointer");
}
OfxStatus propSetString(OfxPropertySetHandle h, const char* n, int i, const char* v) {
  // Must come before SetOne, because building a std::string from a null pointer is undefined.
  if (!v) {
    Violation(std::string("propSetString ") + (n ? n : "") + " with a null string");
    return kOfxStatErrValue;
  }
  return SetOne<std::string>(h, n, i, v, PropType::String, "propSetString");
}
OfxStatus propSetDouble(OfxPropertySetHandle h, const char* n, int i, double v) {
  return SetOne<double>(h, n, i, v, PropType::Double, "propSetDouble");
}
OfxStatus propSetInt(OfxPropertySetHandle h, const char* n, int i, int v) {
  return SetOne<int>(h, n, i, v, PropType::Int, "propSetInt");
}
// Stores the values one by one from index 0, which lets a variable list grow on the way. It stops
// at the first failure, and values already stored stay. T(v[i]) turns a C string into a
// std::string.
template <class T, class In>
OfxStatus SetN(OfxPropertySetHandle h, const char* n, int count, const In* v, PropType type,
               const char* call) {
  for (int i = 0; i < count; ++i)
    if (OfxStatus st = SetOne<T>(h, n, i, T(v[i]), type, call); st != kOfxStatOK) return st;
  return kOfxStatOK;
}
OfxStatus propSetPointerN(OfxPropertySetHandle h, const char* n, int c, void* const* v) {
  return SetN<void*>(h, n, c, v, PropType::Pointer, "propSetPointerN");
}
OfxStatus propSetStringN(OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
  return SetN<std::string>(h, n, c, v, PropType::String, "propSetStringN");
}
OfxStatus propSetDoubleN(OfxPropertySetHandle h, const char* n, int c, const double* v) {
  return SetN<double>(h, n, c, v, PropType::Double, "propSetDoubleN");
}
OfxStatus propSetIntN(OfxPropertySetHandle h, const char* n, int c, const int* v) {
  return SetN<int>(h, n, c, v, PropType::Int, "propSetIntN");
}
OfxStatus propGetPointer(OfxPropertySetHandle h, const char* n, int i, void** v) {
  return GetOne<void*>(h, n, i, v, PropType::Pointer, "propGetPointer");
}
// Does not use GetOne because the result is a pointer to the stored text and not a copy. Setting
// the property again may move or change that text.
OfxStatus propGetString(OfxPropertySetHandle h, const char* n, int i, char** v) {
  OfxStatus st;
  Prop* p = Lookup(h, n, PropType::String, "propGetString", &st);
  if (!p) return st;
  if (!v || i < 0 || i >= static_cast<int>(p->strings.size())) {
    Violation(std::string("propGetString ") + n + " index " + std::to_string(i));
    return kOfxStatErrBadIndex;
  }
  *v = p->strings[static_cast<size_t>(i)].data();
  return kOfxStatOK;
}
OfxStatus propGetDouble(OfxPropertySetHandle h, const char* n, int i, double* v) {
  return GetOne<double>(h, n, i, v, PropType::Double, "propGetDouble");
}
OfxStatus propGetInt(OfxPropertySetHandle h, const char* n, int i, int* v) {
  return GetOne<int>(h, n, i, v, PropType::Int, "propGetInt");
}
// Like the other N getters it goes through the single form and stops at the first failure: asking
// for four values of a list of two fills two and returns the bad-index status.
OfxStatus propGetPointerN(OfxPropertySetHandle h, const char* n, int c, void** v) {
  for (int i = 0; i < c; ++i)
    if (OfxStatus st = propGetPointer(h, n, i, v + i); st != kOfxStatOK) return st;
  return kOfxStatOK;
}
OfxStatus propGetStringN(OfxPropertySetHandle h, const char* n, int c, char** v) {
  for (int i = 0; i < c; ++i)
    if (OfxStatus st = propGetString(h, n, i, v + i); st != kOfxStatOK) return st;
  return kOfxStatOK;
}
OfxStatus propGetDoubleN(OfxPropertySetHandle h, const char* n, int c, double* v) {
  for (int i = 0; i < c; ++i)
    if (OfxStatus st = propGetDouble(h, n, i, v + i); st != kOfxStatOK) return st;
  return kOfxStatOK;
}
OfxStatus propGetIntN(OfxPropertySetHandle h, const char* n, int c, int* v) {
  for (int i = 0; i < c; ++i)
    if (OfxStatus st = propGetInt(h, n, i, v + i); st != kOfxStatOK) return st;
  return kOfxStatOK;
}
OfxStatus propReset(OfxPropertySetHandle h, const char* n) {
  PropertySet* set = Set(h, "propReset");
  if (!set) return kOfxStatErrBadHandle;
  return set->props.count(n ? n : "") ? kOfxStatOK : kOfxStatErrUnknown;
}
// Reports how many values are held now, not the declared dimension: the supported contexts start
// at 0 and give 2 after two have been set. An unknown name is an ordinary answer and no violation.
OfxStatus propGetDimension(OfxPropertySetHandle h, const char* n, int* count) {
  PropertySet* set = Set(h, "propGetDimension");
  if (!set) return kOfxStatErrBadHandle;
  auto it = set->props.find(n ? n : "");
  if (it == set->props.end()) return kOfxStatErrUnknown;
  *count = it->second.Size();
  return kOfxStatOK;
}

// Filled by position, so the order must match the struct. Some neighbours share a signature, such
// as propGetPointer and propGetPointerN, and the compiler would not notice if they were swapped.
const OfxPropertySuiteV1 kPropertySuite{
    propSetPointer, propSetString,  propSetDouble,   propSetInt,     propSetPointerN,
    propSetStringN, propSetDoubleN, propSetIntN,     propGetPointer, propGetString,
    propGetDouble,  propGetInt,     propGetPointerN, propGetStringN, propGetDoubleN,
    propGetIntN,    propReset,      propGetDimension};

// ----- objects

Effect* AsEffect(OfxImageEffectHandle h, const char* call) {
  // An effect handle is the address of the Effect, as Host::Call passes it; descriptors and
  // instances both qualify.
  auto* e = reinterpret_cast<Effect*>(h);
  if (!e || e->magic != kEffectMagic) {
    Violation(std::string(call) + " on a handle that is no effect");
    return nullptr;
  }
  return e;
}
Clip* AsClip(OfxImageClipHandle h, const char* call) {
  auto* c = reinterpret_cast<Clip*>(h);
  if (!c || c->magic != kClipMagic) {
    Violation(std::string(call) + " on a handle that is no clip");
    return nullptr;
  }
  return c;
}
Param* AsParam(OfxParamHandle h, const char* call) {
  auto* p = reinterpret_cast<Param*>(h);
  if (!p || p->magic != kParamMagic) {
    Violation(std::string(call) + " on a handle that is no parameter");
    return nullptr;
  }
  return p;
}
ParamSet* AsParamSet(OfxParamSetHandle h, const char* call) {
  // The parameter set is a member of its effect with a tag of its own, so an effect handle passed
  // here by mistake is told apart.
  auto* s = reinterpret_cast<ParamSet*>(h);
  if (!s || s->magic != kParamSetMagic) {
    Violation(std::string(call) + " on a handle that is no parameter set");
    return nullptr;
  }
  return s;
}
// The reverse of Set. The handle is the address, so the property set must stay where it is while
// the plug-in can use it.
OfxPropertySetHandle Handle(PropertySet& s) {
  return reinterpret_cast<OfxPropertySetHandle>(&s);
}

// The properties a clip has before the plug-in changes them. They also fix what can be set at all,
// since the property suite adds no names.
void ClipDescriptorProps(PropertySet& p, const std::string& name) {
  p.String(kOfxPropType, {kOfxTypeClip});
  p.String(kOfxPropName, {name});
  p.String(kOfxPropLabel, {name});
  p.String(kOfxPropShortLabel, {name});
  p.String(kOfxPropLongLabel, {name});
  // Starts empty for the plug-in to fill; Load reports a clip that still has no components after
  // describe-in-context.
  p.String(kOfxImageEffectPropSupportedComponents, {}, -1);
  p.Int(kOfxImageEffectPropTemporalClipAccess, {0});
  p.Int(kOfxImageClipPropOptional, {0});
  p.Int(kOfxImageClipPropIsMask, {0});
  p.String("OfxImageClipPropFieldExtraction", {"OfxFieldDoubled"});
  p.Int(kOfxImageEffectPropSupportsTiles, {1});
}

// Builds the properties that suit the type: first the ones common to all, then those of parameters
// with a value, then the ones of the single type.
void ParamDescriptorProps(PropertySet& p, const std::string& name, const std::string& type) {
  p.String(kOfxPropType, {kOfxTypeParameter});
  p.String(kOfxPropName, {name});
  p.String(kOfxPropLabel, {name});
  p.String(kOfxPropShortLabel, {name});
  p.String(kOfxPropLongLabel, {name});
  p.String(kOfxParamPropType, {type});
  p.String(kOfxParamPropHint, {""});
  p.String(kOfxParamPropScriptName, {name});
  p.String(kOfxParamPropParent, {""});
  p.Int(kOfxParamPropEnabled, {1});
  p.Int(kOfxParamPropSecret, {0});
  p.Pointer("OfxParamPropDataPtr", nullptr);
  // Groups and pages have no value and leave early, so they get no default property; the Instance
  // constructor relies on that when it copies defaults.
  if (type == kOfxParamTypeGroup) {
    p.Int(kOfxParamPropGroupOpen, {1});
    return;
  }
  if (type == kOfxParamTypePage) {
    p.String(kOfxParamPropPageChild, {}, -1);
    return;
  }
  // Doubles and integers start as animating and the rest do not. This is only the starting value
  // of the property, which the plug-in may change.
  const bool animates = type == kOfxParamTypeDouble || type == kOfxParamTypeInteger;
  p.Int(kOfxParamPropAnimates, {animates ? 1 : 0});
  p.Int("OfxParamPropIsAnimating", {0});
  p.Int("OfxParamPropIsAutoKeying", {0});
  p.Int(kOfxParamPropPersistant, {1});
  p.Int(kOfxParamPropEvaluateOnChange, {1});
  p.Int(kOfxParamPropCanUndo, {1});
  p.String("OfxParamPropCacheInvalidation", {"OfxParamInvalidateValueChange"});
  if (type == kOfxParamTypeDouble) {
    p.Double(kOfxParamPropDefault, {0.0});
    p.Double(kOfxParamPropMin, {-DBL_MAX});
    // The full range of the type stands for no limit until the plug-in sets one.
    p.Double(kOfxParamPropMax, {DBL_MAX});
    p.Double(kOfxParamPropDisplayMin, {-DBL_MAX});
    p.Double(kOfxParamPropDisplayMax, {DBL_MAX});
    p.Double(kOfxParamPropIncrement, {1.0});
    p.Int(kOfxParamPropDigits, {2});
    p.String("OfxParamPropDoubleType", {"OfxParamDoubleTypePlain"});
  } else if (type == kOfxParamTypeInteger) {
    p.Int(kOfxParamPropDefault, {0});
    p.Int(kOfxParamPropMin, {INT_MIN});
    p.Int(kOfxParamPropMax, {INT_MAX});
    p.Int(kOfxParamPropDisplayMin, {INT_MIN});
    p.Int(kOfxParamPropDisplayMax, {INT_MAX});
  } else if (type == kOfxParamTypeBoolean) {
    p.Int(kOfxParamPropDefault, {0});
  } else if (type == kOfxParamTypeChoice) {
    // The default of a choice is an index into the options, so it is an int.
    p.Int(kOfxParamPropDefault, {0});
    p.String(kOfxParamPropChoiceOption, {}, -1);
    p.Int("OfxParamPropChoiceOrder", {}, -1);
  } else if (type == kOfxParamTypeStrChoice) {
    // The default of a string choice is text, and the list of stored values below belongs beside
    // the list of options.
    p.String(kOfxParamPropDefault, {""});
    p.String(kOfxParamPropChoiceOption, {}, -1);
    p.String(kOfxParamPropChoiceEnum, {}, -1);
  } else if (type == kOfxParamTypeString) {
    p.String(kOfxParamPropDefault, {""});
    p.String(kOfxParamPropStringMode, {"OfxParamStringIsSingleLine"});
    p.Int("OfxParamPropStringFilePathExists", {1});
  }
}

// The string choice is left out because paramDefine treats it on its own, depending on a host
// option.
bool KnownParamType(const std::string& t) {
  for (const char* k :
       {kOfxParamTypeDouble, kOfxParamTypeInteger, kOfxParamTypeBoolean, kOfxParamTypeChoice,
        kOfxParamTypeString, kOfxParamTypeGroup, kOfxParamTypePage})
    if (t == k) return true;
  return false;
}

// ----- image-effect suite

OfxStatus getPropertySet(OfxImageEffectHandle h, OfxPropertySetHandle* out) {
  // The property set belongs to the effect, so the handle is good for as long as the effect lives.
  Effect* e = AsEffect(h, "getPropertySet");
  if (!e) return kOfxStatErrBadHandle;
  *out = Handle(e->props);
  return kOfxStatOK;
}
OfxStatus getParamSet(OfxImageEffectHandle h, OfxParamSetHandle* out) {
  Effect* e = AsEffect(h, "getParamSet");
  if (!e) return kOfxStatErrBadHandle;
  *out = reinterpret_cast<OfxParamSetHandle>(&e->paramSet);
  return kOfxStatOK;
}
OfxStatus clipDefine(OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* out) {
  Effect* e = AsEffect(h, "clipDefine");
  if (!e) return kOfxStatErrBadHandle;
  // The flag is true only while Load runs describe-in-context, which keeps the clips of a context
  // fixed once it has been described.
  if (!e->describing) {
    Violation("clipDefine outside describe-in-context");
    return kOfxStatErrUnsupported;
  }
  if (!name || e->FindClip(name)) {
    Violation(std::string("clipDefine of ") + (name ? name : "(null)") + " twice");
    return kOfxStatErrExists;
  }
  // Held by pointer so that the clip and its property set keep their addresses while the vector
  // grows; the plug-in may still hold handles to earlier ones.
  auto clip = std::make_unique<Clip>(name);
  ClipDescriptorProps(clip->props, name);
  clip->owner = e;
  if (out) *out = Handle(clip->props);
  e->clips.push_back(std::move(clip));
  return kOfxStatOK;
}
OfxStatus clipGetHandle(OfxImageEffectHandle h, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* props) {
  Effect* e = AsEffect(h, "clipGetHandle");
  if (!e) return kOfxStatErrBadHandle;
  // A descriptor's clips only describe; pixels are connected to the clips of an instance.
  if (!e->instance) {
    Violation("clipGetHandle on a descriptor");
    return kOfxStatErrBadHandle;
  }
  Clip* c = e->FindClip(name ? name : "");
  if (!c) {
    Violation(std::string("clipGetHandle of an undefined clip ") + (name ? name : "(null)"));
    return kOfxStatErrUnknown;
  }
  *clip = reinterpret_cast<OfxImageClipHandle>(c);
  // The caller may pass null when it needs only the clip.
  if (props) *props = Handle(c->props);
  return kOfxStatOK;
}
OfxStatus clipGetPropertySet(OfxImageClipHandle h, OfxPropertySetHandle* out) {
  Clip* c = AsClip(h, "clipGetPropertySet");
  if (!c) return kOfxStatErrBadHandle;
  *out = Handle(c->props);
  return kOfxStatOK;
}
// A canonical rectangle in the pixels of a render scale: every pixel it touches (a pixel edge
// that the division by the scale moved by a rounding error stays where it was).
OfxRectI ToPixels(const OfxRectD& r, OfxPointD scale) {
  // Takes the floor of the low edges and the ceiling of the high ones. At a scale of 0.5, {3, 0,
  // 9, 8} becomes {1.5, 0, 4.5, 4} and then {1, 0, 5, 4}. The 1e-6 keeps 10.0000000001 from
  // reaching pixel 11, and the clamp lets a practically unbounded region fit an int.
  auto lo = [](double v) { return static_cast<int>(std::clamp(std::floor(v + 1e-6), -1e9, 1e9)); };
  auto hi = [](double v) { return static_cast<int>(std::clamp(std::ceil(v - 1e-6), -1e9, 1e9)); };
  return {lo(r.x1 * scale.x), lo(r.y1 * scale.y), hi(r.x2 * scale.x), hi(r.y2 * scale.y)};
}
OfxRectI Intersect(const OfxRectI& a, const OfxRectI& b) {
  OfxRectI r{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2),
             std::min(a.y2, b.y2)};
  // Gives an empty result one shape, with no width and no height, so callers need not handle
  // crossed edges. {0, 0, 4, 4} with {6, 0, 8, 4} gives x from 6 to 4, which becomes {6, 0, 6, 0}.
  if (r.x1 >= r.x2 || r.y1 >= r.y2) r = {r.x1, r.y1, r.x1, r.y1};
  return r;
}

OfxStatus clipGetImage(OfxImageClipHandle h, OfxTime, const OfxRectD* region,
                       OfxPropertySetHandle* out) {
  Clip* c = AsClip(h, "clipGetImage");
  if (!c) return kOfxStatErrBadHandle;
  Effect* e = c->owner;
  // Looks for the actions anywhere on the effect's stack, so a fetch from an action nested in one
  // of these passes too.
  if (!e->In(kOfxImageEffectActionRender) && !e->In(kOfxActionInstanceChanged)) {
    Violation("clipGetImage outside render and instance-changed");
    return kOfxStatErrUnsupported;
  }
  // An unconnected clip is a normal case that the plug-in has to handle, so no violation is
  // recorded.
  if (!c->frame) return kOfxStatFailed;
  Frame& f = *c->frame;
  // The output, an image fetched outside a render, or whole images: the whole frame; else what
  // was asked (the region given, or the clip's region of interest), as far as the frame goes.
  OfxRectI b = f.bounds;
  // The output is left uncropped, because the plug-in writes to it and its frame already has the
  // size of the render window.
  const bool input = c->name != kOfxImageEffectOutputClipName;
  if (input && e->In(kOfxImageEffectActionRender) && !g_host->options().wholeImages)
    b = Intersect(f.bounds, ToPixels(region ? *region : c->roi, e->scale));
  // Points at the first pixel of the cropped area. An empty area has no such pixel and keeps the
  // frame's own pointer, which nothing may be read through.
  float* data = b.x1 < b.x2 ? f.At(b.x1, b.y1) : f.data;
  // Owned by the records filled in below until clipReleaseImage deletes it, or until Host::Call
  // does so for a plug-in that kept it.
  auto* image = new PropertySet("image of clip " + c->name);
  image->String(kOfxPropType, {kOfxTypeImage});
  image->String(kOfxImageEffectPropPixelDepth, {kOfxBitDepthFloat});
  image->String(kOfxImageEffectPropComponents, {kOfxImageComponentRGBA});
  image->String("OfxImageEffectPropPreMultiplication", {"OfxImageAlphaPremultiplied"});
  image->Double(kOfxImageEffectPropRenderScale, {e->scale.x, e->scale.y}, 2);
  image->Double(kOfxImagePropPixelAspectRatio, {1.0});
  image->Pointer(kOfxImagePropData, data);
  image->Int(kOfxImagePropBounds, {b.x1, b.y1, b.x2, b.y2}, 4);
  // The region of definition is the whole frame even when the bounds are cropped, so a plug-in can
  // see that more pixels exist than it was given.
  const OfxRectI& d = f.bounds;
  image->Int(kOfxImagePropRegionOfDefinition, {d.x1, d.y1, d.x2, d.y2}, 4);
  // The stride of the whole frame, whatever the crop: a frame 6 pixels wide without padding has 96
  // bytes per row even if only 2 pixels of it are visible.
  image->Int(kOfxImagePropRowBytes, {static_cast<int>(f.rowBytes)});
  image->String("OfxImagePropField", {kOfxFieldNone});
  image->String("OfxImagePropUniqueIdentifier", {c->name});
  {
    // Several render threads may fetch at once, and the two records must change together for a
    // release to find the image in both.
    std::lock_guard lock(images_mutex);
    e->images.push_back(image);
    fetched[image] = e;
  }
  *out = Handle(*image);
  return kOfxStatOK;
}
OfxStatus clipReleaseImage(OfxPropertySetHandle h) {
  auto* image = reinterpret_cast<PropertySet*>(h);
  // Held to the end, so two threads releasing the same image cannot both find it. Reporting takes
  // the host's mutex while this one is held; nothing here takes the two in the opposite order.
  std::lock_guard lock(images_mutex);
  auto it = fetched.find(image);
  if (it == fetched.end()) {
    Violation("clipReleaseImage of an image not fetched or released twice");
    return kOfxStatErrBadHandle;
  }
  // The image is certain to be in this list, because clipGetImage enters it in both places under
  // the same lock.
  auto& list = it->second->images;
  list.erase(std::find(list.begin(), list.end(), image));
  fetched.erase(it);
  delete image;
  return kOfxStatOK;
}
OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle h, OfxTime, OfxRectD* out) {
  Clip* c = AsClip(h, "clipGetRegionOfDefinition");
  if (!c) return kOfxStatErrBadHandle;
  if (!c->frame) return kOfxStatFailed;
  // Canonical coordinates: the frame's pixels at the render scale, scaled back.
  const OfxRectI& b = c->frame->bounds;
  // Dividing undoes the scale: bounds of {0, 0, 960, 540} at 0.5 give {0, 0, 1920, 1080}.
  const OfxPointD s = c->owner->scale;
  *out = {b.x1 / s.x, b.y1 / s.y, b.x2 / s.x, b.y2 / s.y};
  return kOfxStatOK;
}
// Answers for the whole host and does not look at the effect.
int abortRender(OfxImageEffectHandle) {
  return g_host && g_host->Aborted() ? 1 : 0;
}
OfxStatus imageMemoryAlloc(OfxImageEffectHandle, size_t n, OfxImageMemoryHandle* out) {
  *out = reinterpret_cast<OfxImageMemoryHandle>(std::aligned_alloc(16, (n + 15) / 16 * 16));
  // The size is rounded up above because aligned_alloc expects a multiple of the alignment: 20
  // bytes become 32.
  return *out ? kOfxStatOK : kOfxStatErrMemory;
}
OfxStatus imageMemoryFree(OfxImageMemoryHandle h) {
  std::free(h);
  return kOfxStatOK;
}
// The block never moves, so locking only returns its address and unlocking has nothing to do.
OfxStatus imageMemoryLock(OfxImageMemoryHandle h, void** out) {
  *out = h;
  return kOfxStatOK;
}
OfxStatus imageMemoryUnlock(OfxImageMemoryHandle) {
  return kOfxStatOK;
}

// ----- parameter suite

OfxStatus paramDefine(OfxParamSetHandle h, const char* type, const char* name,
                      OfxPropertySetHandle* out) {
  ParamSet* set = AsParamSet(h, "paramDefine");
  if (!set) return kOfxStatErrBadHandle;
  // Parameters, like clips, can be added only while Load is describing a context.
  if (!set->owner->describing) {
    Violation("paramDefine outside describe-in-context");
    return kOfxStatErrUnsupported;
  }
  if (!type || !name) {
    Violation("paramDefine without a type or name");
    return kOfxStatErrValue;
  }
  const std::string t = type;
  const bool str = t == kOfxParamTypeStrChoice;
  // With the option off the host acts like one that does not know string choices. This is no
  // violation, so a plug-in may try the type and fall back to a plain choice.
  if (str && !g_host->options().strChoice) return kOfxStatErrUnsupported;
  if (!str && !KnownParamType(t)) return kOfxStatErrUnknown;
  if (set->Find(name)) {
    Violation(std::string("paramDefine of ") + name + " twice");
    return kOfxStatErrExists;
  }
  // Held by pointer for the same reason as the clips: the property handle given out below must
  // survive later additions.
  auto p = std::make_unique<Param>(name, t);
  ParamDescriptorProps(p->props, name, t);
  p->owner = set->owner;
  if (out) *out = Handle(p->props);
  set->params.push_back(std::move(p));
  return kOfxStatOK;
}
// Works on descriptors and on instances. An undefined name is reported, since the plug-in defines
// the names itself.
OfxStatus paramGetHandle(OfxParamSetHandle h, const char* name, OfxParamHandle* param,
                         OfxPropertySetHandle* props) {
  ParamSet* set = AsParamSet(h, "paramGetHandle");
  if (!set) return kOfxStatErrBadHandle;
  Param* p = set->Find(name ? name : "");
  if (!p) {
    Violation(std::string("paramGetHandle of an undefined parameter ") + (name ? name : ""));
    return kOfxStatErrUnknown;
  }
  *param = reinterpret_cast<OfxParamHandle>(p);
  if (props) *props = Handle(p->props);
  return kOfxStatOK;
}
// The parameter set has no properties of its own; the caller gets those of the effect.
OfxStatus paramSetGetPropertySet(OfxParamSetHandle h, OfxPropertySetHandle* out) {
  ParamSet* set = AsParamSet(h, "paramSetGetPropertySet");
  if (!set) return kOfxStatErrBadHandle;
  *out = Handle(set->owner->props);
  return kOfxStatOK;
}
OfxStatus paramGetPropertySet(OfxParamHandle h, OfxPropertySetHandle* out) {
  Param* p = AsParam(h, "paramGetPropertySet");
  if (!p) return kOfxStatErrBadHandle;
  *out = Handle(p->props);
  return kOfxStatOK;
}
// Shared by the two getters. The pointer type taken from the arguments follows the parameter's
// type, so the plug-in must have passed the matching one.
OfxStatus GetValue(Param* p, va_list ap, const char* call) {
  const std::string& t = p->type;
  if (t == kOfxParamTypeDouble) {
    *va_arg(ap, double*) = p->d;
  } else if (t == kOfxParamTypeInteger || t == kOfxParamTypeBoolean || t == kOfxParamTypeChoice) {
    *va_arg(ap, int*) = p->i;
  } else if (t == kOfxParamTypeStrChoice || t == kOfxParamTypeString) {
    // The plug-in gets a pointer into this separate copy, so a later change of the value does not
    // disturb the text it is reading. The next read of the same parameter replaces the copy.
    p->returned = p->s;
    *va_arg(ap, char**) = p->returned.data();
  } else {
    Violation(std::string(call) + " of " + p->name + ", a " + t + " without a value");
    return kOfxStatErrUnsupported;
  }
  return kOfxStatOK;
}
OfxStatus paramGetValue(OfxParamHandle h, ...) {
  Param* p = AsParam(h, "paramGetValue");
  if (!p) return kOfxStatErrBadHandle;
  // Recorded as a violation, but the value is still delivered so that the render can go on.
  if (p->owner->In(kOfxImageEffectActionRender))
    Violation("paramGetValue of " + p->name + " during render (render reads at its time)");
  va_list ap;
  va_start(ap, h);
  const OfxStatus st = GetValue(p, ap, "paramGetValue");
  va_end(ap);
  return st;
}
// Parameters hold a single value in this host, so the result is the same at each time. The time is
// still needed as the last named argument for va_start.
OfxStatus paramGetValueAtTime(OfxParamHandle h, OfxTime time, ...) {
  Param* p = AsParam(h, "paramGetValueAtTime");
  if (!p) return kOfxStatErrBadHandle;
  va_list ap;
  va_start(ap, time);
  const OfxStatus st = GetValue(p, ap, "paramGetValueAtTime");
  va_end(ap);
  return st;
}
// Refused, like the integral below, because no parameter here has a curve.
OfxStatus paramGetDerivative(OfxParamHandle, OfxTime, ...) {
  return kOfxStatErrUnsupported;
}
OfxStatus paramGetIntegral(OfxParamHandle, OfxTime, OfxTime, ...) {
  return kOfxStatErrUnsupported;
}

// Whether the plug-in may set values now: create-instance and the instance-changed actions.
bool MaySetValues(const Effect& e) {
  // Checked first because the action stack may hold both: a render inside an instance-changed
  // action must still be refused.
  if (e.In(kOfxImageEffectActionRender)) return false;
  for (const char* a : {kOfxActionCreateInstance, kOfxActionBeginInstanceChanged,
                        kOfxActionInstanceChanged, kOfxActionEndInstanceChanged})
    if (e.In(a)) return true;
  return false;
}

OfxStatus paramSetValue(OfxParamHandle h, ...) {
  Param* p = AsParam(h, "paramSetValue");
  if (!p) return kOfxStatErrBadHandle;
  va_list ap;
  va_start(ap, h);
  const std::string& t = p->type;
  OfxStatus st = kOfxStatOK;
  if (t == kOfxParamTypeDouble) {
    // The argument is read as the type the parameter has; reading another type from the list would
    // be undefined.
    p->d = va_arg(ap, double);
  } else if (t == kOfxParamTypeInteger || t == kOfxParamTypeBoolean || t == kOfxParamTypeChoice) {
    p->i = va_arg(ap, int);
  } else if (t == kOfxParamTypeStrChoice || t == kOfxParamTypeString) {
    const char* v = va_arg(ap, const char*);
    p->s = v ? v : "";
  } else {
    st = kOfxStatErrUnsupported;
  }
  va_end(ap);
  if (!MaySetValues(*p->owner)) {
    Violation("paramSetValue of " + p->name + " outside create-instance and instance-changed");
    return kOfxStatErrUnsupported;
  }
  if (st != kOfxStatOK) {
    Violation("paramSetValue of " + p->name + ", a " + t + " without a value");
    return st;
  }
  // A descriptor has no instance behind it, and create-instance is only setting up, so neither
  // sends a notice. Otherwise the plug-in's own edit comes back to it as a nested instance-changed
  // action, before this call returns.
  if (p->owner->owner && !p->owner->In(kOfxActionCreateInstance))
    p->owner->owner->PluginEdited(p->name);
  return kOfxStatOK;
}
OfxStatus paramSetValueAtTime(OfxParamHandle, OfxTime, ...) {
  return kOfxStatErrUnsupported;
}
// With zero keys reported no key index is valid, which is what the key calls below answer.
OfxStatus paramGetNumKeys(OfxParamHandle, unsigned int* n) {
  *n = 0;
  return kOfxStatOK;
}
OfxStatus paramGetKeyTime(OfxParamHandle, unsigned int, OfxTime*) {
  return kOfxStatErrBadIndex;
}
// The index of -1 goes with the failed status and says that no key lies in either direction.
OfxStatus paramGetKeyIndex(OfxParamHandle, OfxTime, int, int* index) {
  *index = -1;
  return kOfxStatFailed;
}
OfxStatus paramDeleteKey(OfxParamHandle, OfxTime) {
  return kOfxStatErrBadIndex;
}
// Succeeds because a parameter without keys is already in the wanted state.
OfxStatus paramDeleteAllKeys(OfxParamHandle) {
  return kOfxStatOK;
}
OfxStatus paramCopy(OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD*) {
  return kOfxStatErrUnsupported;
}
// Accepted without effect, as this host keeps no undo history that edits could be grouped in.
OfxStatus paramEditBegin(OfxParamSetHandle, const char*) {
  return kOfxStatOK;
}
OfxStatus paramEditEnd(OfxParamSetHandle) {
  return kOfxStatOK;
}

// Filled by position in the order of the struct.
const OfxParameterSuiteV1 kParameterSuite{
    paramDefine,      paramGetHandle,      paramSetGetPropertySet, paramGetPropertySet,
    paramGetValue,    paramGetValueAtTime, paramGetDerivative,     paramGetIntegral,
    paramSetValue,    paramSetValueAtTime, paramGetNumKeys,        paramGetKeyTime,
    paramGetKeyIndex, paramDeleteKey,      paramDeleteAllKeys,     paramCopy,
    paramEditBegin,   paramEditEnd};

// Filled by position; the struct's abort member gets abortRender.
const OfxImageEffectSuiteV1 kImageEffectSuite{
    getPropertySet,     getParamSet,      clipDefine,       clipGetHandle,
    clipGetPropertySet, clipGetImage,     clipReleaseImage, clipGetRegionOfDefinition,
    abortRender,        imageMemoryAlloc, imageMemoryFree,  imageMemoryLock,
    imageMemoryUnlock};

// ----- multi-thread suite: real threads, as many as asked up to the granted count

OfxStatus multiThread(OfxThreadFunctionV1 func, unsigned int n, void* arg) {
  // Covers pool threads and the calling thread alike, since both are marked as spawned while they
  // work.
  if (spawned) return kOfxStatErrExists;
  // Grants at most the configured number and at least one: with 2 threads allowed, a request for 8
  // gives 2 and a request for 0 gives 1.
  const unsigned count = std::max(1u, std::min(n, g_host->options().threads));
  g_host->NoteThreads(n, count);
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < count; ++i) {
    // Captures by value, because i goes on changing while the threads start.
    pool.emplace_back([=] {
      spawned = true;
      threadIndex = i;
      func(i, count, arg);
    });
  }
  // The calling thread does the share with index 0, so only count - 1 threads are started. With a
  // count of 1 all the work runs here.
  spawned = true;
  threadIndex = 0;
  func(0, count, arg);
  // Cleared so that the next multiThread call from this thread is accepted.
  spawned = false;
  // The function and its argument may live on the plug-in's stack, so no thread may outlast this
  // call.
  for (std::thread& t : pool) t.join();
  return kOfxStatOK;
}
OfxStatus multiThreadNumCPUs(unsigned int* n) {
  // A nonzero option makes the reported number differ from the granted one, which shows whether a
  // plug-in divides its work by the thread count it is really given.
  const unsigned reported = g_host->options().reportedCpus;
  *n = reported ? reported : g_host->options().threads;
  return kOfxStatOK;
}
// A thread outside multiThread counts as index 0, the same index the calling thread has inside it.
OfxStatus multiThreadIndex(unsigned int* i) {
  *i = spawned ? threadIndex : 0;
  return kOfxStatOK;
}
int multiThreadIsSpawnedThread() {
  return spawned ? 1 : 0;
}
// Locks on behalf of the calling thread, so that thread must unlock as often: a count of 2 needs
// two unlocks before another thread can get in.
OfxStatus mutexCreate(OfxMutexHandle* m, int lockCount) {
  auto* mutex = new std::recursive_mutex;
  for (int i = 0; i < lockCount; ++i) mutex->lock();
  *m = reinterpret_cast<OfxMutexHandle>(mutex);
  return kOfxStatOK;
}
// The mutex must not be locked by then; destroying a held mutex is undefined.
OfxStatus mutexDestroy(const OfxMutexHandle m) {
  delete reinterpret_cast<std::recursive_mutex*>(m);
  return kOfxStatOK;
}
OfxStatus mutexLock(const OfxMutexHandle m) {
  reinterpret_cast<std::recursive_mutex*>(m)->lock();
  return kOfxStatOK;
}
// Only the thread that holds the lock may release it, as std::recursive_mutex demands.
OfxStatus mutexUnLock(const OfxMutexHandle m) {
  reinterpret_cast<std::recursive_mutex*>(m)->unlock();
  return kOfxStatOK;
}
// Succeeds again for the thread that already holds the mutex, which then owes one more unlock. A
// mutex held elsewhere is an ordinary failure.
OfxStatus mutexTryLock(const OfxMutexHandle m) {
  return reinterpret_cast<std::recursive_mutex*>(m)->try_lock() ? kOfxStatOK : kOfxStatFailed;
}
// Five of these functions work on mutexes and three of them share one signature, so the order here
// has to be kept by hand.
const OfxMultiThreadSuiteV1 kMultiThreadSuite{
    multiThread, multiThreadNumCPUs, multiThreadIndex, multiThreadIsSpawnedThread,
    mutexCreate, mutexDestroy,       mutexLock,        mutexUnLock,
    mutexTryLock};

// ----- memory and message suites

OfxStatus memoryAlloc(void*, size_t n, void** out) {
  *out = std::malloc(n ? n : 1);
  // A request for zero bytes was raised to one above, so a null pointer means only that memory ran
  // out.
  return *out ? kOfxStatOK : kOfxStatErrMemory;
}
OfxStatus memoryFree(void* p) {
  std::free(p);
  return kOfxStatOK;
}
const OfxMemorySuiteV1 kMemorySuite{memoryAlloc, memoryFree};

// Longer texts are cut to 2047 characters plus the terminator, and a null format gives an empty
// string.
std::string Format(const char* format, va_list ap) {
  char buf[2048];
  std::vsnprintf(buf, sizeof buf, format ? format : "", ap);
  return buf;
}
// Null is accepted silently, because a message need not belong to an effect; a handle with a
// foreign tag is reported. Both give the caller null, so it cannot tell them apart.
Effect* MessageTarget(void* handle, const char* call) {
  auto* e = static_cast<Effect*>(handle);
  if (e && e->magic != kEffectMagic) {
    Violation(std::string(call) + " on a handle that is no effect");
    return nullptr;
  }
  return e;
}
OfxStatus message(void* handle, const char* type, const char*, const char* format, ...) {
  Effect* e = MessageTarget(handle, "message");
  va_list ap;
  va_start(ap, format);
  const std::string text = Format(format, ap);
  va_end(ap);
  // Kept with the effect as type and text; a message without an effect is formatted and then
  // dropped.
  if (e) e->messages.push_back(std::string(type ? type : "") + ": " + text);
  return kOfxStatOK;
}
OfxStatus setPersistentMessage(void* handle, const char* type, const char*, const char* format,
                               ...) {
  Effect* e = MessageTarget(handle, "setPersistentMessage");
  // A persistent message is stored on an instance, so unlike message this needs a handle, and a
  // descriptor will not do.
  if (!e || !e->instance) {
    Violation("setPersistentMessage without an instance");
    return kOfxStatErrBadHandle;
  }
  va_list ap;
  va_start(ap, format);
  e->persistentText = Format(format, ap);
  va_end(ap);
  e->persistentType = type ? type : "";
  return kOfxStatOK;
}
OfxStatus clearPersistentMessage(void* handle) {
  Effect* e = MessageTarget(handle, "clearPersistentMessage");
  if (!e) return kOfxStatErrBadHandle;
  e->persistentText.clear();
  e->persistentType.clear();
  return kOfxStatOK;
}
const OfxMessageSuiteV2 kMessageSuite{message, setPersistentMessage, clearPersistentMessage};

// The plug-in's way to the tables above. It returns null for a suite or version that this host
// does not offer, and that is no violation.
const void* fetchSuite(OfxPropertySetHandle host, const char* name, int version) {
  // Compares the handle with the host's own property set, which catches a plug-in that passes some
  // other handle or calls after the host is gone.
  if (!g_host || host != Handle(g_host->HostProps())) {
    Violation("fetchSuite with a handle that is not the host's");
    return nullptr;
  }
  // Only recorded; the suite is still handed out, so the rest of the run can be observed.
  if (!g_host->loaded) Violation(std::string("fetchSuite of ") + name + " before load");
  const std::string n = name ? name : "";
  // An option hides one suite by name, which shows how a plug-in copes with a host that lacks it.
  if (n == g_host->options().withoutSuite) return nullptr;
  if (n == kOfxPropertySuite && version == 1) return &kPropertySuite;
  if (n == kOfxImageEffectSuite && version == 1) return &kImageEffectSuite;
  if (n == kOfxParameterSuite && version == 1) return &kParameterSuite;
  if (n == kOfxMemorySuite && version == 1) return &kMemorySuite;
  // Both versions get the same table, since version 2 only adds members after the first.
  if (n == kOfxMessageSuite && (version == 1 || version == 2)) return &kMessageSuite;
  if (n == kOfxMultiThreadSuite && version == 1 && g_host->options().multiThreadSuite)
    return &kMultiThreadSuite;
  return nullptr;
}

// An empty first rectangle is passed over, so the sum can start from zeros: with b as {100, 100,
// 200, 200} the result is b, whereas a plain union would have drawn in the origin.
OfxRectD Union(OfxRectD a, OfxRectD b) {
  if (a.x1 >= a.x2 || a.y1 >= a.y2) return b;
  return {std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

// The canonical size of the project, and the region used for an effect without inputs that count.
constexpr double kProjectW = 1920, kProjectH = 1080;

}  // namespace

// ----- the objects

int Prop::Size() const {
  // Only the vector of the property's own type is in use; the others stay empty.
  switch (type) {
    case PropType::Int:
      return static_cast<int>(ints.size());
    case PropType::Double:
      return static_cast<int>(doubles.size());
    case PropType::String:
      return static_cast<int>(strings.size());
    case PropType::Pointer:
      return static_cast<int>(pointers.size());
  }
  return 0;
}

// The text says in violation reports which set was meant, such as a clip or the inArgs of an
// action.
PropertySet::PropertySet(std::string w) : magic(kPropMagic), what(std::move(w)) {}
// Creates the property or replaces it entirely, with type and dimension. That sets the host's own
// setters apart from the suite's, which only change values of properties that exist.
void PropertySet::Int(const std::string& name, std::vector<int> v, int dim) {
  props[name] = Prop{PropType::Int, dim, std::move(v), {}, {}, {}};
}
void PropertySet::Double(const std::string& name, std::vector<double> v, int dim) {
  props[name] = Prop{PropType::Double, dim, {}, std::move(v), {}, {}};
}
void PropertySet::String(const std::string& name, std::vector<std::string> v, int dim) {
  props[name] = Prop{PropType::String, dim, {}, {}, std::move(v), {}};
}
void PropertySet::Pointer(const std::string& name, void* v) {
  props[name] = Prop{PropType::Pointer, 1, {}, {}, {}, {v}};
}
// The host's own readers are lenient: a missing name, another type or an index past the end gives
// zero, and no violation is recorded. The index must not be negative.
int PropertySet::GetInt(const std::string& name, int i) const {
  auto it = props.find(name);
  return it != props.end() && i < static_cast<int>(it->second.ints.size()) ? it->second.ints[i] : 0;
}
double PropertySet::GetDouble(const std::string& name, int i) const {
  auto it = props.find(name);
  return it != props.end() && i < static_cast<int>(it->second.doubles.size())
             ? it->second.doubles[i]
             : 0.0;
}
std::string PropertySet::GetString(const std::string& name, int i) const {
  auto it = props.find(name);
  return it != props.end() && i < static_cast<int>(it->second.strings.size())
             ? it->second.strings[i]
             : std::string();
}
void* PropertySet::GetPointer(const std::string& name, int i) const {
  auto it = props.find(name);
  return it != props.end() && i < static_cast<int>(it->second.pointers.size())
             ? it->second.pointers[i]
             : nullptr;
}
// Returns a copy, and a missing property looks the same as an empty list.
std::vector<std::string> PropertySet::Strings(const std::string& name) const {
  auto it = props.find(name);
  return it == props.end() ? std::vector<std::string>{} : it->second.strings;
}
std::vector<double> PropertySet::Doubles(const std::string& name) const {
  auto it = props.find(name);
  return it == props.end() ? std::vector<double>{} : it->second.doubles;
}
std::vector<int> PropertySet::Ints(const std::string& name) const {
  auto it = props.find(name);
  return it == props.end() ? std::vector<int>{} : it->second.ints;
}

std::shared_ptr<Frame> Frame::Make(OfxRectI bounds, bool topRowFirst, int padPixels) {
  auto f = std::make_shared<Frame>();
  f->bounds = bounds;
  const ptrdiff_t w = bounds.x2 - bounds.x1, h = bounds.y2 - bounds.y1;
  // Counted in floats, four to a pixel, and including the padding: 6 pixels without padding give
  // 24.
  const ptrdiff_t stride = 4 * (w + padPixels);  // floats
  // Never less than one pixel, so that the data pointer of an empty frame still points at storage.
  // A frame of 6 by 4 takes 96 floats.
  f->storage.assign(static_cast<size_t>(std::max<ptrdiff_t>(stride * h, 4)), 0.0f);
  // With the top row first in memory, going one row up means going back, so the stride is
  // negative: -96 bytes for 6 pixels.
  f->rowBytes = static_cast<ptrdiff_t>(sizeof(float)) * stride * (topRowFirst ? -1 : 1);
  // The pointer marks the bottom row, y1. With the top row first that row is stored last, so a
  // frame of 6 by 4 starts 72 floats in.
  f->data = f->storage.data() + (topRowFirst && h > 0 ? stride * (h - 1) : 0);
  return f;
}

// The name is used twice and therefore copied; the second use labels the property set for reports.
Clip::Clip(std::string n) : magic(kClipMagic), name(n), props("clip " + n) {}
Param::Param(std::string n, std::string t)
    : magic(kParamMagic), name(n), type(std::move(t)), props("param " + n) {}
// Returns null when nothing matches; paramDefine uses that to detect duplicates, so a name matches
// at most one entry.
Param* ParamSet::Find(const std::string& name) const {
  for (const auto& p : params)
    if (p->name == name) return p.get();
  return nullptr;
}
Effect::Effect(Host* h, std::string what, bool inst)
    : magic(kEffectMagic), host(h), instance(inst), props(std::move(what)) {
  paramSet.magic = kParamSetMagic;
  // The set points back at its effect, so an Effect must stay at its address; the host holds
  // effects by unique_ptr.
  paramSet.owner = this;
}
Clip* Effect::FindClip(const std::string& name) const {
  for (const auto& c : clips)
    if (c->name == name) return c.get();
  return nullptr;
}
// True if the action is anywhere on the stack, not just on top. An edit made by the plug-in during
// instance-changed nests further actions, and the outer ones still count.
bool Effect::In(const std::string& action) const {
  return std::find(actions.begin(), actions.end(), action) != actions.end();
}

// ----- the host

namespace {

// What an effect holds before its describe action. Names absent here cannot be set by the plug-in,
// because the property suite adds none.
void EffectDescriptorProps(PropertySet& p, const std::string& filePath) {
  p.String(kOfxPropType, {kOfxTypeImageEffect});
  p.String(kOfxPropLabel, {""});
  p.String(kOfxPropShortLabel, {""});
  p.String(kOfxPropLongLabel, {""});
  p.Int(kOfxPropVersion, {0}, -1);
  p.String(kOfxPropVersionLabel, {""});
  p.String(kOfxPropPluginDescription, {""});
  // Empty until the plug-in lists its contexts. Load reports a list left empty, here and for the
  // pixel depths.
  p.String(kOfxImageEffectPropSupportedContexts, {}, -1);
  p.String(kOfxImageEffectPluginPropGrouping, {""});
  p.String(kOfxImageEffectPropSupportedPixelDepths, {}, -1);
  p.Int(kOfxImageEffectPluginPropSingleInstance, {0});
  p.String(kOfxImageEffectPluginRenderThreadSafety, {kOfxImageEffectRenderInstanceSafe});
  p.Int(kOfxImageEffectPluginPropHostFrameThreading, {1});
  p.Int(kOfxImageEffectPropSupportsMultiResolution, {1});
  p.Int(kOfxImageEffectPropSupportsTiles, {1});
  p.Int(kOfxImageEffectPropTemporalClipAccess, {0});
  p.Int("OfxImageEffectPluginPropFieldRenderTwiceAlways", {1});
  p.Int(kOfxImageEffectPropSupportsMultipleClipDepths, {0});
  p.Int(kOfxImageEffectPropSupportsMultipleClipPARs, {0});
  p.String("OfxImageEffectPropClipPreferencesSlaveParam", {}, -1);
  p.String("OfxImageEffectPropOpenGLRenderSupported", {"false"});
  p.String(kOfxPluginPropFilePath, {filePath});
  p.Int("OfxImageEffectInstancePropSequentialRender", {0});
}

// Makes the arguments of one action. They die with the caller's scope, so a plug-in must not keep
// their handles.
std::unique_ptr<PropertySet> Args(const std::string& what) {
  return std::make_unique<PropertySet>(what);
}

}  // namespace

Host::Host(Options options) : options_(options), hostProps_("host") {
  // Done first, since the suite functions find their options and report their violations through
  // this pointer.
  g_host = this;
  PropertySet& p = hostProps_;
  // Major and minor version of the interface, here 1.4, as a list of variable length.
  p.Int(kOfxPropAPIVersion, {1, 4}, -1);
  p.String(kOfxPropType, {kOfxTypeImageEffectHost});
  p.String(kOfxPropName, {"org.kestrin.ofxtesthost"});
  p.String(kOfxPropLabel, {"Kestrin OpenFX test host"});
  p.Int(kOfxPropVersion, {1, 0, 0}, -1);
  p.String(kOfxPropVersionLabel, {"1.0"});
  p.Int(kOfxImageEffectHostPropIsBackground, {1});
  p.Int("OfxImageEffectPropSupportsOverlays", {0});
  p.Int(kOfxImageEffectPropSupportsMultiResolution, {1});
  p.Int(kOfxImageEffectPropSupportsTiles, {1});
  p.Int(kOfxImageEffectPropTemporalClipAccess, {0});
  p.String(kOfxImageEffectPropSupportedComponents, {kOfxImageComponentRGBA}, -1);
  p.String(kOfxImageEffectPropSupportedContexts,
           {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}, -1);
  p.String(kOfxImageEffectPropSupportedPixelDepths, {kOfxBitDepthFloat}, -1);
  p.Int(kOfxImageEffectPropSupportsMultipleClipDepths, {0});
  p.Int(kOfxImageEffectPropSupportsMultipleClipPARs, {0});
  p.Int("OfxImageEffectPropSetableFrameRate", {0});
  p.Int("OfxImageEffectPropSetableFielding", {0});
  // Tells the plug-in beforehand what paramDefine will do with a string choice; both follow the
  // same option.
  p.Int(kOfxParamHostPropSupportsStrChoice, {options.strChoice ? 1 : 0});
  p.Int(kOfxParamHostPropMaxParameters, {-1});
  p.Int(kOfxParamHostPropMaxPages, {-1});
  // The plug-in keeps pointers to this struct and to the property set, so the host object must not
  // move after loading.
  ofxHost_.host = Handle(hostProps_);
  // An option leaves the function pointer null, which shows whether a plug-in checks it before
  // calling.
  ofxHost_.fetchSuite = options.fetchSuiteNull ? nullptr : fetchSuite;
}

Host::~Host() {
  // Has to run while the binary is open, because the entry points and the plug-in structs lie in
  // it.
  for (EffectInfo& e : effects_) e.plugin->mainEntry(kOfxActionUnload, nullptr, nullptr, nullptr);
  // The descriptors go before the binary is closed, as they still hold pointers to its plug-in
  // structs.
  effects_.clear();
  if (library_) dlclose(library_);
  if (g_host == this) g_host = nullptr;
}

void Host::Violation(const std::string& what) {
  // Suite calls may report from several render threads at once.
  std::lock_guard lock(mutex_);
  violations_.push_back(what);
}

// Returns a copy, so the caller can go through it while further reports arrive.
std::vector<std::string> Host::Violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

// Keeps the highest numbers seen, requested and granted apart, because the request can exceed what
// the options allow.
void Host::NoteThreads(unsigned asked, unsigned launched) {
  std::lock_guard lock(mutex_);
  mostAsked_ = std::max(mostAsked_, asked);
  mostThreads_ = std::max(mostThreads_, launched);
}

// The way actions reach an effect that has a handle. The name stays on the effect's stack for the
// length of the call, and suite functions read that stack to decide what is allowed. An absent
// property set reaches the plug-in as a null handle.
OfxStatus Host::Call(Effect* e, const char* action, PropertySet* in, PropertySet* out) {
  e->actions.emplace_back(action);
  const OfxStatus st =
      e->plugin->mainEntry(action, e, in ? Handle(*in) : nullptr, out ? Handle(*out) : nullptr);
  e->actions.pop_back();
  // Copied under the lock and handled after it, because clipReleaseImage takes the same mutex,
  // which is not recursive.
  std::vector<PropertySet*> kept;
  {
    std::lock_guard lock(images_mutex);
    kept = e->images;
  }
  // Judged only when the outermost action ends. During a nested action the images may belong to
  // the outer one, which can still release them.
  if (!kept.empty() && e->actions.empty()) {
    Violation(std::string(action) + " returned holding " + std::to_string(kept.size()) +
              " image(s)");
    // Released on the plug-in's behalf, so they are not reported again after the next action.
    for (PropertySet* image : kept) clipReleaseImage(Handle(*image));
  }
  return st;
}

// Opens the binary and describes its effects. False with a text in error_ means the bundle could
// not be used; a single effect that fails is skipped and the others go on.
bool Host::Load(const std::string& bundlePath) {
  std::string bundle = bundlePath;
  while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
  // Without a slash find_last_of gives npos, and adding 1 wraps it to 0, so the whole path is
  // taken.
  const std::string base = bundle.substr(bundle.find_last_of('/') + 1);
  const std::string suffix = ".ofx.bundle";
  // The first test also refuses a folder called just .ofx.bundle, which would leave no name for
  // the binary.
  if (base.size() <= suffix.size() ||
      base.compare(base.size() - suffix.size(), suffix.size(), suffix) != 0) {
    error_ = bundlePath + ": not a NAME.ofx.bundle folder";
    return false;
  }
  const std::string name = base.substr(0, base.size() - suffix.size());
  // The binary carries the bundle's name: Foo.ofx.bundle holds Contents/Linux-x86-64/Foo.ofx.
  const std::string binary = bundle + "/Contents/Linux-x86-64/" + name + ".ofx";
  // RTLD_NOW makes an unresolved symbol fail here, with a message, and not in the middle of a
  // later call. RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded afterwards.
  library_ = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    const char* why = dlerror();
    error_ = binary + ": " + (why ? why : "cannot load");
    return false;
  }
  auto count = reinterpret_cast<int (*)()>(dlsym(library_, "OfxGetNumberOfPlugins"));
  auto get = reinterpret_cast<OfxPlugin* (*)(int)>(dlsym(library_, "OfxGetPlugin"));
  // The library stays open on this path and is closed by the destructor.
  if (!count || !get) {
    error_ = binary + ": no OfxGetNumberOfPlugins or OfxGetPlugin";
    return false;
  }
  // This entry point is optional. If it answers failed, the binary does not want to run in this
  // host; that counts as a successful load with no effects.
  if (auto set = reinterpret_cast<OfxStatus (*)(const OfxHost*)>(dlsym(library_, "OfxSetHost")))
    if (set(&ofxHost_) == kOfxStatFailed) return true;
  const int n = count();
  for (int i = 0; i < n; ++i) {
    OfxPlugin* plugin = get(i);
    // Entries for another interface or another version of it are passed over without a report.
    if (!plugin || !plugin->pluginApi || std::strcmp(plugin->pluginApi, kOfxImageEffectPluginApi) ||
        plugin->apiVersion != kOfxImageEffectPluginApiVersion)
      continue;
    // Must precede the load action, during which the plug-in fetches its suites from this host.
    plugin->setHost(&ofxHost_);
    // From here on fetchSuite no longer reports a call as too early.
    loaded = true;
    const OfxStatus load = plugin->mainEntry(kOfxActionLoad, nullptr, nullptr, nullptr);
    // An effect that refuses to load is left out, unless an option asks to go on describing it, as
    // a careless application might.
    if (load != kOfxStatOK && load != kOfxStatReplyDefault && !options_.describeAfterFailedLoad)
      continue;
    EffectInfo info{plugin,
                    plugin->pluginIdentifier ? plugin->pluginIdentifier : "",
                    plugin->pluginVersionMajor,
                    plugin->pluginVersionMinor,
                    nullptr,
                    {}};
    info.descriptor = std::make_unique<Effect>(this, "descriptor of " + info.identifier, false);
    info.descriptor->plugin = plugin;
    EffectDescriptorProps(info.descriptor->props, bundle);
    // Here a default reply is not enough: without a real describe the effect would have no
    // contexts.
    if (Call(info.descriptor.get(), kOfxActionDescribe, nullptr, nullptr) != kOfxStatOK) {
      Violation(info.identifier + ": describe failed");
      continue;
    }
    const PropertySet& d = info.descriptor->props;
    if (d.Strings(kOfxImageEffectPropSupportedPixelDepths).empty())
      Violation(info.identifier + ": no supported pixel depths");
    const auto contexts = d.Strings(kOfxImageEffectPropSupportedContexts);
    if (contexts.empty()) Violation(info.identifier + ": no supported contexts");
    for (const std::string& context : contexts) {
      // Contexts this host does not offer are skipped silently, since a plug-in may support more
      // than one host needs.
      if (context != kOfxImageEffectContextFilter && context != kOfxImageEffectContextGeneral)
        continue;
      ContextInfo ctx;
      ctx.descriptor = std::make_unique<Effect>(this, info.identifier + " in " + context, false);
      ctx.descriptor->plugin = plugin;
      ctx.descriptor->props.props = d.props;  // describe's properties carry into each context
      ctx.descriptor->describing = true;
      auto in = Args("describe-in-context inArgs");
      in->String(kOfxImageEffectPropContext, {context});
      const OfxStatus st =
          Call(ctx.descriptor.get(), kOfxImageEffectActionDescribeInContext, in.get(), nullptr);
      // Cleared before the status is looked at, so a failed describe cannot leave the descriptor
      // open to further definitions.
      ctx.descriptor->describing = false;
      if (st != kOfxStatOK) {
        Violation(info.identifier + ": describe-in-context " + context + " failed");
        continue;
      }
      for (const auto& c : ctx.descriptor->clips) {
        // The listed pointers stay good when the context is moved below, because the descriptor
        // owns its clips by pointer and is itself held by pointer.
        ctx.clips.push_back({c->name, &c->props});
        if (c->props.Strings(kOfxImageEffectPropSupportedComponents).empty())
          Violation(info.identifier + ": clip " + c->name + " has no supported components");
      }
      if (!ctx.descriptor->FindClip(kOfxImageEffectOutputClipName))
        Violation(info.identifier + ": no Output clip in " + context);
      // Only the filter context prescribes the name of its input; an effect in the general context
      // may name its inputs freely.
      if (context == kOfxImageEffectContextFilter &&
          !ctx.descriptor->FindClip(kOfxImageEffectSimpleSourceClipName))
        Violation(info.identifier + ": no Source clip in the filter context");
      for (const auto& p : ctx.descriptor->paramSet.params)
        ctx.params.push_back({p->name, p->type, &p->props});
      info.contexts[context] = std::move(ctx);
    }
    effects_.push_back(std::move(info));
  }
  // Also true when no effect was usable; the caller has to look at the list of effects and at the
  // violations.
  return true;
}

// The result points into the host's own list, so it is good only while that list is left alone.
const EffectInfo* Host::Find(const std::string& identifier) const {
  for (const EffectInfo& e : effects_)
    if (e.identifier == identifier) return &e;
  return nullptr;
}

// Null means an unknown effect or a context that was not described. A plug-in that fails
// create-instance still yields an instance, with the answer kept in its createStatus_.
std::unique_ptr<Instance> Host::Create(const std::string& identifier, const std::string& context) {
  const EffectInfo* info = Find(identifier);
  if (!info || !info->contexts.count(context)) return nullptr;
  return std::make_unique<Instance>(this, *info, context);
}

// One line for each effect, with its contexts, clips and parameters indented below it, in the
// order in which they were defined within a context.
std::string Host::Listing() const {
  std::ostringstream out;
  for (const EffectInfo& e : effects_) {
    const PropertySet& d = e.Props();
    out << e.identifier << " " << e.major << "." << e.minor << " \"" << d.GetString(kOfxPropLabel)
        << "\" in \"" << d.GetString(kOfxImageEffectPluginPropGrouping) << "\"\n";
    for (const auto& [context, ctx] : e.contexts) {
      out << "  " << context << "\n";
      for (const ClipInfo& c : ctx.clips)
        out << "    clip " << c.name << " \"" << c.props->GetString(kOfxPropLabel) << "\""
            << (c.props->GetInt(kOfxImageClipPropOptional) ? " optional" : "") << "\n";
      for (const ParamInfo& p : ctx.params)
        out << "    param " << p.name << " " << p.type << " \"" << p.props->GetString(kOfxPropLabel)
            << "\"\n";
    }
  }
  return out.str();
}

// ----- instances

Instance::Instance(Host* host, const EffectInfo& info, const std::string& context)
    : host_(host), info_(info) {
  // Throws if the context does not exist; Host::Create has already checked it.
  const ContextInfo& ctx = info.contexts.at(context);
  effect_ = std::make_unique<Effect>(host, "instance of " + info.identifier, true);
  Effect& e = *effect_;
  e.plugin = info.plugin;
  // Gives paramSetValue its way back to this object when the plug-in edits a parameter.
  e.owner = this;
  // A copy, so what the plug-in later sets on the instance does not reach the descriptor. The
  // lines below then replace what differs for an instance.
  e.props.props = ctx.descriptor->props.props;
  e.props.String(kOfxPropType, {kOfxTypeImageEffectInstance});
  e.props.String(kOfxImageEffectPropContext, {context});
  // Empty until the plug-in stores its own pointer, usually while handling create-instance.
  e.props.Pointer(kOfxPropInstanceData, nullptr);
  e.props.Double("OfxImageEffectPropProjectSize", {kProjectW, kProjectH}, 2);
  e.props.Double("OfxImageEffectPropProjectOffset", {0.0, 0.0}, 2);
  e.props.Double("OfxImageEffectPropProjectExtent", {kProjectW, kProjectH}, 2);
  e.props.Double("OfxImageEffectPropPixelAspectRatio", {1.0});
  e.props.Double("OfxImageEffectInstancePropEffectDuration", {1.0});
  e.props.Double("OfxImageEffectPropFrameRate", {24.0});
  e.props.Int(kOfxPropIsInteractive, {0});
  e.props.Pointer("OfxImageEffectPropPluginHandle", info.descriptor.get());
  for (const auto& dc : ctx.descriptor->clips) {
    auto c = std::make_unique<Clip>(dc->name);
    c->owner = &e;
    c->props.props = dc->props.props;
    // No format until Connect supplies a frame, so a plug-in cannot take the format for granted at
    // creation.
    c->props.String(kOfxImageEffectPropPixelDepth, {kOfxBitDepthNone});
    c->props.String(kOfxImageEffectPropComponents, {kOfxImageComponentNone});
    c->props.String("OfxImageClipPropUnmappedPixelDepth", {kOfxBitDepthNone});
    c->props.String("OfxImageClipPropUnmappedComponents", {kOfxImageComponentNone});
    c->props.String("OfxImageEffectPropPreMultiplication", {"OfxImageAlphaPremultiplied"});
    c->props.Double(kOfxImagePropPixelAspectRatio, {1.0});
    c->props.Double("OfxImageEffectPropFrameRate", {24.0});
    c->props.Double(kOfxImageEffectPropFrameRange, {0.0, 0.0}, 2);
    c->props.String("OfxImageClipPropFieldOrder", {kOfxFieldNone});
    // The output counts as connected from the start, and the inputs only after Connect.
    c->props.Int(kOfxImageClipPropConnected, {dc->name == kOfxImageEffectOutputClipName});
    c->props.Int("OfxImageClipPropContinuousSamples", {0});
    e.clips.push_back(std::move(c));
  }
  for (const auto& dp : ctx.descriptor->paramSet.params) {
    auto p = std::make_unique<Param>(dp->name, dp->type);
    p->owner = &e;
    p->props.props = dp->props.props;
    p->props.String(kOfxPropType, {kOfxTypeParameterInstance});
    // An option removes the type from the instance's parameters, which shows whether a plug-in
    // depends on reading it there.
    if (host_->options().untypedParamInstances) p->props.props.erase(kOfxParamPropType);
    // Groups and pages have no default and keep the initial value of the Param.
    if (p->props.Has(kOfxParamPropDefault)) {
      // The type of the default decides which of the three value fields is filled; integers,
      // booleans and choices all share the int.
      const Prop& def = p->props.props.at(kOfxParamPropDefault);
      if (def.type == PropType::Double) p->d = def.doubles.empty() ? 0.0 : def.doubles[0];
      if (def.type == PropType::Int) p->i = def.ints.empty() ? 0 : def.ints[0];
      if (def.type == PropType::String) p->s = def.strings.empty() ? "" : def.strings[0];
    }
    e.paramSet.params.push_back(std::move(p));
  }
  // Comes last, because during this action the plug-in fetches its clip and parameter handles and
  // may already read and set values.
  createStatus_ = host_->Call(&e, kOfxActionCreateInstance, nullptr, nullptr);
}

Instance::~Instance() {
  // Sent while the effect and its property set still exist, so the plug-in can get back the
  // pointer it stored there and free it.
  host_->Call(effect_.get(), kOfxActionDestroyInstance, nullptr, nullptr);
}

// An unknown name is a mistake of the calling test and not of the plug-in, so it throws instead of
// being recorded.
const Param& Instance::ParamNamed(const std::string& name) const {
  const Param* p = effect_->paramSet.Find(name);
  if (!p) throw std::out_of_range("no parameter " + name);
  return *p;
}

void Instance::SetDouble(const std::string& name, double v) {
  // Stored before the notice goes out, so a plug-in that reads the parameter while handling it
  // sees the new value. Neither the type nor the range is checked.
  const_cast<Param&>(ParamNamed(name)).d = v;
  Changed(kOfxTypeParameter, name, kOfxChangeUserEdited);
}
void Instance::SetInt(const std::string& name, int v) {
  const_cast<Param&>(ParamNamed(name)).i = v;
  Changed(kOfxTypeParameter, name, kOfxChangeUserEdited);
}
void Instance::SetString(const std::string& name, const std::string& v) {
  const_cast<Param&>(ParamNamed(name)).s = v;
  Changed(kOfxTypeParameter, name, kOfxChangeUserEdited);
}
double Instance::GetDouble(const std::string& name) const {
  return ParamNamed(name).d;
}
int Instance::GetInt(const std::string& name) const {
  return ParamNamed(name).i;
}
std::string Instance::GetString(const std::string& name) const {
  return ParamNamed(name).s;
}

// Called from paramSetValue while an action is still running, so the notice nests inside that
// action.
void Instance::PluginEdited(const std::string& param) {
  Changed(kOfxTypeParameter, param, kOfxChangePluginEdited);
}

// Sends the begin, changed and end actions for one edit. The plug-in may set parameters while
// handling them, which leads back here.
void Instance::Changed(const std::string& type, const std::string& name,
                       const std::string& reason) {
  ++changedCalls_;
  Effect& e = *effect_;
  // Stops a plug-in that keeps answering its own edits: eight levels may run inside each other,
  // and the ninth is reported and not sent.
  if (e.changedDepth >= 8) {
    host_->Violation("instance-changed nested " + std::to_string(e.changedDepth) +
                     " deep: the plug-in answers its own edits");
    return;
  }
  ++e.changedDepth;
  // Used for the end action as well, since both carry only the reason.
  auto begin = Args("begin-instance-changed inArgs");
  begin->String(kOfxPropChangeReason, {reason});
  host_->Call(&e, kOfxActionBeginInstanceChanged, begin.get(), nullptr);
  auto in = Args("instance-changed inArgs");
  in->String(kOfxPropType, {type});
  in->String(kOfxPropName, {name});
  in->String(kOfxPropChangeReason, {reason});
  in->Double(kOfxPropTime, {0.0});
  in->Double(kOfxImageEffectPropRenderScale, {1.0, 1.0}, 2);
  host_->Call(&e, kOfxActionInstanceChanged, in.get(), nullptr);
  host_->Call(&e, kOfxActionEndInstanceChanged, begin.get(), nullptr);
  --e.changedDepth;
}

// Replaces the clip's frame; a null frame disconnects it. The frame is shared with the caller and
// not copied, so later changes to its pixels are seen by the next render.
void Instance::Connect(const std::string& clip, std::shared_ptr<Frame> frame) {
  Clip* c = effect_->FindClip(clip);
  if (!c) throw std::out_of_range("no clip " + clip);
  c->frame = std::move(frame);
  const bool on = c->frame != nullptr;
  c->props.Int(kOfxImageClipPropConnected, {on ? 1 : 0});
  c->props.String(kOfxImageEffectPropPixelDepth, {on ? kOfxBitDepthFloat : kOfxBitDepthNone});
  c->props.String(kOfxImageEffectPropComponents,
                  {on ? kOfxImageComponentRGBA : kOfxImageComponentNone});
  // The properties are already up to date here, so the plug-in reads the new state when it handles
  // the notice.
  Changed(kOfxTypeClip, clip, kOfxChangeUserEdited);
}

void Instance::Disconnect(const std::string& clip) {
  Connect(clip, nullptr);
}

// Asks the plug-in in an application's order: clip preferences, region of definition, regions of
// interest, identity, and then the render between its begin and end actions. Each answer feeds the
// steps after it, so the order matters. A refusal, a failed region or an identity ends it early.
RenderResult Instance::Render(double time, std::optional<OfxRectI> window, OfxPointD scale) {
  RenderResult r;
  Effect& e = *effect_;
  // The scale holds for every call of this render, and only for them.
  e.scale = scale;
  // Resets the scale on each way out, the early returns included.
  struct Unscale {
    Effect& e;
    ~Unscale() { e.scale = {1.0, 1.0}; }
  } unscale{e};
  const bool filter = e.props.GetString(kOfxImageEffectPropContext) == kOfxImageEffectContextFilter;
  OfxRectD rod{0, 0, 0, 0};
  bool anyInput = false;
  for (const auto& c : e.clips) {
    if (c->name == kOfxImageEffectOutputClipName) continue;
    const bool optional = c->props.GetInt(kOfxImageClipPropOptional) != 0;
    // A mandatory input without a frame ends the render before the plug-in hears of it, unless an
    // option lets it through.
    if (!optional && !c->frame && !host_->options().renderUnconnectedRequired) {
      r.refused = "clip " + c->name + " is not optional and not connected";
      r.status = kOfxStatErrValue;
      return r;
    }
    // The default region is the union of the mandatory inputs; in the filter context Source counts
    // even if the plug-in made it optional. Other optional inputs do not enlarge the output.
    if (c->frame && (!optional || (filter && c->name == kOfxImageEffectSimpleSourceClipName))) {
      const OfxRectI& b = c->frame->bounds;
      // The frames are in pixels and the region is canonical: 960 pixels at a scale of 0.5 count
      // as 1920.
      rod = Union(rod, {b.x1 / scale.x, b.y1 / scale.y, b.x2 / scale.x, b.y2 / scale.y});
      anyInput = true;
    }
  }
  // With no input to go by, as for an effect that makes its own picture, the region is the whole
  // project.
  if (!anyInput) rod = {0, 0, kProjectW, kProjectH};

  auto scaleTime = [&](PropertySet& p) {
    p.Double(kOfxPropTime, {time});
    p.Double(kOfxImageEffectPropRenderScale, {scale.x, scale.y}, 2);
  };
  {
    // Clip preferences, as an application asks once the inputs are connected, pre-filled with
    // what the plug-in should not keep: no format and an opaque output.
    auto out = Args("clip-preferences outArgs");
    for (const auto& c : e.clips) {
      out->String(kOfxImageClipPropComponents_ + c->name, {kOfxImageComponentNone});
      out->String(kOfxImageClipPropDepth_ + c->name, {kOfxBitDepthNone});
      out->Double("OfxImageClipPropPAR_" + c->name, {1.0});
    }
    out->String(kOfxImageEffectPropPreMultiplication, {kOfxImageOpaque});
    out->Double("OfxImageEffectPropFrameRate", {24.0});
    out->String("OfxImageClipPropFieldOrder", {kOfxFieldNone});
    out->Int("OfxImageClipPropContinuousSamples", {0});
    out->Int("OfxImageEffectFrameVarying", {0});
    const OfxStatus st =
        host_->Call(&e, kOfxImageEffectActionGetClipPreferences, nullptr, out.get());
    // A default reply is allowed and leaves the values filled in above. Another status is
    // recorded, but the render goes on.
    if (st != kOfxStatOK && st != kOfxStatReplyDefault)
      host_->Violation(info_.identifier + ": get-clip-preferences failed");
    // Collects the first string of each property for the caller to check; numbers such as the
    // frame rate are left out.
    for (const auto& [name, prop] : out->props)
      if (prop.type == PropType::String && !prop.strings.empty())
        r.clipPreferences[name] = prop.strings[0];
  }
  {
    auto in = Args("region-of-definition inArgs");
    scaleTime(*in);
    auto out = Args("region-of-definition outArgs");
    // Filled with the default beforehand, so a default reply needs no treatment of its own.
    out->Double(kOfxImageEffectPropRegionOfDefinition, {rod.x1, rod.y1, rod.x2, rod.y2}, 4);
    const OfxStatus st =
        host_->Call(&e, kOfxImageEffectActionGetRegionOfDefinition, in.get(), out.get());
    if (st != kOfxStatOK && st != kOfxStatReplyDefault) {
      r.status = st;
      return r;
    }
    const auto v = out->Doubles(kOfxImageEffectPropRegionOfDefinition);
    // Four values are certain: the property was made with four, and the property suite cannot
    // shorten it.
    r.rod = {v[0], v[1], v[2], v[3]};
  }
  // Without a window from the caller the whole region is rendered: 1920 by 1080 at a scale of 0.5
  // gives 960 by 540 pixels.
  const OfxRectI win = window.value_or(ToPixels(r.rod, scale));
  {
    // The window in canonical coordinates; each input clip's region of interest pre-filled
    // with it, and kept for the images fetched without a region.
    const std::vector<double> canonical{win.x1 / scale.x, win.y1 / scale.y, win.x2 / scale.x,
                                        win.y2 / scale.y};
    auto in = Args("regions-of-interest inArgs");
    scaleTime(*in);
    in->Double(kOfxImageEffectPropRegionOfInterest, canonical, 4);
    auto out = Args("regions-of-interest outArgs");
    for (const auto& c : e.clips)
      if (c->name != kOfxImageEffectOutputClipName)
        out->Double(kOfxImageClipPropRoI_ + c->name, canonical, 4);
    // The status is not looked at, because the regions filled in above serve when the plug-in does
    // not answer.
    host_->Call(&e, kOfxImageEffectActionGetRegionsOfInterest, in.get(), out.get());
    for (const auto& [name, prop] : out->props) {
      const auto& v = prop.doubles;
      // What remains after the prefix is the clip's name, so OfxImageClipPropRoI_Source gives
      // Source. The names in this set all begin with the prefix, as the plug-in cannot add others.
      const std::string clip = name.substr(std::strlen(kOfxImageClipPropRoI_));
      r.rois[clip] = {v[0], v[1], v[2], v[3]};
      // Kept on the clip, where clipGetImage uses it to crop an image that is fetched without a
      // region.
      if (Clip* c = e.FindClip(clip)) c->roi = r.rois[clip];
    }
  }
  {
    auto in = Args("is-identity inArgs");
    scaleTime(*in);
    in->String(kOfxImageEffectPropFieldToRender, {kOfxFieldNone});
    in->Int(kOfxImageEffectPropRenderWindow, {win.x1, win.y1, win.x2, win.y2}, 4);
    auto out = Args("is-identity outArgs");
    out->String(kOfxPropName, {""});
    out->Double(kOfxPropTime, {time});
    const OfxStatus st = host_->Call(&e, kOfxImageEffectActionIsIdentity, in.get(), out.get());
    // Only this status means identity; with another one the render goes ahead.
    if (st == kOfxStatOK) {
      r.identity = out->GetString(kOfxPropName);
      Clip* c = e.FindClip(r.identity);
      // The plug-in has to name an input that has a frame, because that frame becomes the result.
      // An empty name ends here too.
      if (!c || r.identity == kOfxImageEffectOutputClipName || !c->frame) {
        host_->Violation("is-identity named \"" + r.identity + "\", no connected input clip");
        r.status = kOfxStatFailed;
        return r;
      }
      // The caller gets the input frame itself and not a copy, with the input's bounds rather than
      // those of the window.
      r.output = c->frame;
      r.status = kOfxStatOK;
      return r;
    }
  }
  std::shared_ptr<Frame> output = lastOutput_;
  // The earlier frame is used again only if its bounds equal the new window. Comparing bytes works
  // because the rectangle is four ints without gaps. A reused frame keeps its old pixels and is
  // not filled with the sentinel.
  const bool reuse =
      host_->options().reuseOutput && output && std::memcmp(&output->bounds, &win, sizeof win) == 0;
  if (!reuse) {
    output = Frame::Make(win, host_->options().topRowFirstOutput);
    // A NaN that no tool makes, so that pixels the plug-in leaves unwritten show.
    const uint32_t sentinel = 0x7fa5a5a5u;
    // Copied as bytes so that the exact bit pattern arrives, with no floating-point conversion on
    // the way.
    for (float& f : output->storage) std::memcpy(&f, &sentinel, sizeof f);
  }
  if (host_->options().reuseOutput) lastOutput_ = output;
  Clip* out = e.FindClip(kOfxImageEffectOutputClipName);
  // clipGetImage finds the output through this clip, so it has to be set before the sequence
  // begins.
  out->frame = output;
  // One set serves both the begin and the end action, so the two describe the same single-frame
  // range.
  auto seq = Args("sequence-render inArgs");
  seq->Double(kOfxImageEffectPropFrameRange, {time, time}, 2);
  seq->Double(kOfxImageEffectPropFrameStep, {1.0});
  seq->Int(kOfxPropIsInteractive, {0});
  seq->Double(kOfxImageEffectPropRenderScale, {scale.x, scale.y}, 2);
  seq->Int(kOfxImageEffectPropSequentialRenderStatus, {0});
  seq->Int(kOfxImageEffectPropInteractiveRenderStatus, {0});
  host_->Call(&e, kOfxImageEffectActionBeginSequenceRender, seq.get(), nullptr);
  auto in = Args("render inArgs");
  scaleTime(*in);
  in->String(kOfxImageEffectPropFieldToRender, {kOfxFieldNone});
  in->Int(kOfxImageEffectPropRenderWindow, {win.x1, win.y1, win.x2, win.y2}, 4);
  in->Int(kOfxImageEffectPropSequentialRenderStatus, {0});
  in->Int(kOfxImageEffectPropInteractiveRenderStatus, {0});
  in->Int(kOfxImageEffectPropRenderQualityDraft, {0});
  r.status = host_->Call(&e, kOfxImageEffectActionRender, in.get(), nullptr);
  // Nothing can stand in for a render that did not happen, so the default reply is recorded; the
  // status is passed on unchanged.
  if (r.status == kOfxStatReplyDefault) host_->Violation("render answered reply-default");
  // Sent whatever the render answered, so a plug-in can free what it set up when the sequence
  // began.
  host_->Call(&e, kOfxImageEffectActionEndSequenceRender, seq.get(), nullptr);
  // Outside a render the output has no frame, so fetching it then fails. The pixels live on in the
  // result handed to the caller.
  out->frame = nullptr;
  r.output = output;
  return r;
}

}  // namespace ofxhost
