/* The subset of the OpenFX image-effect C interface that the Kestrin Tools bundle and its
 * headless test host use, declared from the interface's published facts: basic types, the
 * host and plug-in structs, the suites in member order, status codes and the property, action
 * and value strings. Only the layouts and the byte strings cross the binary interface; the
 * macro names follow the standard's so that readers can look them up. */
#ifndef KESTRIN_OFX_API_H
#define KESTRIN_OFX_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Basic types. */
typedef int OfxStatus;
/* Time is counted in frames and is a double, so a plug-in can be asked for a point between two
   frames. */
typedef double OfxTime;
/* This struct and the ones behind the other handles are never completed here, so a plug-in can
   only pass the pointers back to the suites. The test host casts its own objects to these types
   and back. */
typedef struct OfxPropertySetStruct* OfxPropertySetHandle;
typedef struct OfxImageEffectStruct* OfxImageEffectHandle;
typedef struct OfxImageClipStruct* OfxImageClipHandle;
/* The test host uses the address of the block itself as this handle, which is why its lock call
   can return the handle unchanged. */
typedef struct OfxImageMemoryStruct* OfxImageMemoryHandle;
typedef struct OfxParamStruct* OfxParamHandle;
typedef struct OfxParamSetStruct* OfxParamSetHandle;
/* The test host puts a std::recursive_mutex behind this handle, so the thread that holds it may
   lock it again. */
typedef struct OfxMutex* OfxMutexHandle;

typedef struct OfxRangeI {
  int min, max;
} OfxRangeI;
/* In this header only paramCopy takes this range, to limit the keys that are copied. */
typedef struct OfxRangeD {
  double min, max;
} OfxRangeD;
typedef struct OfxPointI {
  int x, y;
} OfxPointI;
/* Besides positions this carries a render scale in the test host, with separate factors for x and
   y. */
typedef struct OfxPointD {
  double x, y;
} OfxPointD;
/* Half-open: x1 <= x < x2, y1 <= y < y2. */
typedef struct OfxRectI {
  /* With half-open edges the width is x2 - x1 and the height y2 - y1: {0, 0, 6, 4} covers 24
     pixels. Equal edges mean an empty rectangle. */
  int x1, y1, x2, y2;
} OfxRectI;
/* Used for canonical coordinates, which do not depend on the render scale: pixels 0 to 960 at a
   scale of 0.5 are 0 to 1920 here. */
typedef struct OfxRectD {
  double x1, y1, x2, y2;
} OfxRectD;

#define kOfxFlagInfiniteMax (2147483647)
/* Written as a subtraction because 2147483648 does not fit a 32-bit int, so negating that literal
   would give an expression of a wider type. */
#define kOfxFlagInfiniteMin (-2147483647 - 1)

/* Host and plug-in structs. */
typedef struct OfxHost {
  /* The plug-in must hand this same handle to fetchSuite; the test host compares it and refuses
     any other. */
  OfxPropertySetHandle host;
  /* Returns null when the host lacks the suite or that version of it. The caller casts the result
     to the struct that matches both name and version, and nothing in the type system checks that
     cast. */
  const void* (*fetchSuite)(OfxPropertySetHandle host, const char* suiteName, int suiteVersion);
} OfxHost;

/* A function type, not a pointer type. */
typedef OfxStatus(OfxPluginEntryPoint)(const char* action, const void* handle,
                                       OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);

/* Host and plug-in are compiled separately and agree on this struct by layout alone, so the order
   and types of the members must not change. */
typedef struct OfxPlugin {
  /* The host compares this text with kOfxImageEffectPluginApi and passes over a plug-in of another
     interface. */
  const char* pluginApi;
  /* The version of the interface the plug-in was written for, not of the plug-in itself; the test
     host takes only kOfxImageEffectPluginApiVersion. */
  int apiVersion;
  /* The name by which an effect is looked up, so it has to be unique within a bundle and stay the
     same between releases of an effect. */
  const char* pluginIdentifier;
  unsigned int pluginVersionMajor;
  unsigned int pluginVersionMinor;
  /* Comes before the load action. The plug-in keeps the pointer and waits for load before it
     fetches suites, since the test host reports a fetch made earlier. */
  void (*setHost)(OfxHost* host);
  /* OfxPluginEntryPoint is a function type, hence the star. All actions arrive through this one
     function and are told apart by the action string. */
  OfxPluginEntryPoint* mainEntry;
} OfxPlugin;

/* Compared by content, not by address, because host and plug-in each hold their own copy of the
   literal. */
#define kOfxImageEffectPluginApi "OfxImageEffectPluginAPI"
#define kOfxImageEffectPluginApiVersion 1

/* Status codes. */
#define kOfxStatOK 0
/* The cast keeps the codes plain int, the type that OfxStatus stands for. */
#define kOfxStatFailed ((int)1)
#define kOfxStatErrFatal ((int)2)
#define kOfxStatErrUnknown ((int)3)
#define kOfxStatErrMissingHostFeature ((int)4)
/* Also the way a host declines an optional feature: the test host gives this for a string-choice
   parameter when that support is switched off, and the plug-in can fall back. */
#define kOfxStatErrUnsupported ((int)5)
#define kOfxStatErrExists ((int)6)
#define kOfxStatErrFormat ((int)7)
#define kOfxStatErrMemory ((int)8)
#define kOfxStatErrBadHandle ((int)9)
#define kOfxStatErrBadIndex ((int)10)
#define kOfxStatErrValue ((int)11)
#define kOfxStatReplyYes ((int)12)
#define kOfxStatReplyNo ((int)13)
/* Says that the plug-in did not handle the action and the host should do what it does by default.
   That suits actions with a default result, such as the region of definition, but not render,
   which has none. */
#define kOfxStatReplyDefault ((int)14)
#define kOfxStatErrImageFormat ((int)1000)

/* Suites. */
#define kOfxPropertySuite "OfxPropertySuite"
/* A suite is asked for by this name together with a version number, and the struct names below end
   in the version they describe. */
#define kOfxImageEffectSuite "OfxImageEffectSuite"
#define kOfxParameterSuite "OfxParameterSuite"
#define kOfxMultiThreadSuite "OfxMultiThreadSuite"
#define kOfxMemorySuite "OfxMemorySuite"
#define kOfxMessageSuite "OfxMessageSuite"

/* The members are called through their offsets, so adding, removing or swapping one breaks
   binaries that are already built. An index counts from 0, and the N forms handle the values from
   index 0 up to count - 1. */
typedef struct OfxPropertySuiteV1 {
  OfxStatus (*propSetPointer)(OfxPropertySetHandle properties, const char* property, int index,
                              void* value);
  OfxStatus (*propSetString)(OfxPropertySetHandle properties, const char* property, int index,
                             const char* value);
  OfxStatus (*propSetDouble)(OfxPropertySetHandle properties, const char* property, int index,
                             double value);
  OfxStatus (*propSetInt)(OfxPropertySetHandle properties, const char* property, int index,
                          int value);
  OfxStatus (*propSetPointerN)(OfxPropertySetHandle properties, const char* property, int count,
                               void* const* value);
  OfxStatus (*propSetStringN)(OfxPropertySetHandle properties, const char* property, int count,
                              const char* const* value);
  OfxStatus (*propSetDoubleN)(OfxPropertySetHandle properties, const char* property, int count,
                              const double* value);
  OfxStatus (*propSetIntN)(OfxPropertySetHandle properties, const char* property, int count,
                           const int* value);
  OfxStatus (*propGetPointer)(OfxPropertySetHandle properties, const char* property, int index,
                              void** value);
  /* Hands out a pointer rather than filling a buffer. In the test host it points at the stored
     text, so it should be copied before the property is set again or its set goes away. */
  OfxStatus (*propGetString)(OfxPropertySetHandle properties, const char* property, int index,
                             char** value);
  OfxStatus (*propGetDouble)(OfxPropertySetHandle properties, const char* property, int index,
                             double* value);
  OfxStatus (*propGetInt)(OfxPropertySetHandle properties, const char* property, int index,
                          int* value);
  /* The out array must have room for count elements; propGetDimension tells how many values there
     are. */
  OfxStatus (*propGetPointerN)(OfxPropertySetHandle properties, const char* property, int count,
                               void** value);
  OfxStatus (*propGetStringN)(OfxPropertySetHandle properties, const char* property, int count,
                              char** value);
  OfxStatus (*propGetDoubleN)(OfxPropertySetHandle properties, const char* property, int count,
                              double* value);
  OfxStatus (*propGetIntN)(OfxPropertySetHandle properties, const char* property, int count,
                           int* value);
  OfxStatus (*propReset)(OfxPropertySetHandle properties, const char* property);
  /* Needed for lists whose length is not fixed, such as the supported contexts or the options of a
     choice. */
  OfxStatus (*propGetDimension)(OfxPropertySetHandle properties, const char* property, int* count);
} OfxPropertySuiteV1;

/* Joins an effect handle to its properties, parameters and clips. As in the other suites the order
   of the members is part of the binary interface. */
typedef struct OfxImageEffectSuiteV1 {
  OfxStatus (*getPropertySet)(OfxImageEffectHandle imageEffect, OfxPropertySetHandle* propHandle);
  OfxStatus (*getParamSet)(OfxImageEffectHandle imageEffect, OfxParamSetHandle* paramSet);
  /* Belongs to describe-in-context, as the set of clips may differ from one context to another. */
  OfxStatus (*clipDefine)(OfxImageEffectHandle imageEffect, const char* name,
                          OfxPropertySetHandle* propertySet);
  /* Meant for instances; the property set is a second result that the caller may decline by
     passing null. */
  OfxStatus (*clipGetHandle)(OfxImageEffectHandle imageEffect, const char* name,
                             OfxImageClipHandle* clip, OfxPropertySetHandle* propertySet);
  OfxStatus (*clipGetPropertySet)(OfxImageClipHandle clip, OfxPropertySetHandle* propHandle);
  /* The region is in canonical coordinates and may be null, which leaves the choice of the area to
     the host. Each image obtained here has to go back through clipReleaseImage. */
  OfxStatus (*clipGetImage)(OfxImageClipHandle clip, OfxTime time, const OfxRectD* region,
                            OfxPropertySetHandle* imageHandle);
  /* Takes the image's property set, not the clip. The pixel pointer read from that set must not be
     used afterwards. */
  OfxStatus (*clipReleaseImage)(OfxPropertySetHandle imageHandle);
  OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle clip, OfxTime time, OfxRectD* bounds);
  /* Returns a truth value instead of a status: nonzero asks a running render to stop early. */
  int (*abort)(OfxImageEffectHandle imageEffect);
  /* The memory is reached in steps: allocate, lock to get an address, use it, unlock, free. An
     address is only good between lock and unlock. */
  OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle instanceHandle, size_t nBytes,
                                OfxImageMemoryHandle* memoryHandle);
  OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle memoryHandle);
  OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle memoryHandle, void** returnedPtr);
  OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle memoryHandle);
} OfxImageEffectSuiteV1;

/* Parameters are defined during describe-in-context and read or set through handles on an
   instance. */
typedef struct OfxParameterSuiteV1 {
  OfxStatus (*paramDefine)(OfxParamSetHandle paramSet, const char* paramType, const char* name,
                           OfxPropertySetHandle* propertySet);
  OfxStatus (*paramGetHandle)(OfxParamSetHandle paramSet, const char* name, OfxParamHandle* param,
                              OfxPropertySetHandle* propertySet);
  OfxStatus (*paramSetGetPropertySet)(OfxParamSetHandle paramSet, OfxPropertySetHandle* propHandle);
  OfxStatus (*paramGetPropertySet)(OfxParamHandle param, OfxPropertySetHandle* propHandle);
  /* The compiler cannot check the variable arguments. They must be pointers of the parameter's own
     type: double* for a double, int* for an integer, boolean or choice, char** for a string. */
  OfxStatus (*paramGetValue)(OfxParamHandle paramHandle, ...);
  OfxStatus (*paramGetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
  OfxStatus (*paramGetDerivative)(OfxParamHandle paramHandle, OfxTime time, ...);
  OfxStatus (*paramGetIntegral)(OfxParamHandle paramHandle, OfxTime time1, OfxTime time2, ...);
  /* Here the values themselves follow, not pointers. A float argument is promoted to double by the
     language, but an int given for a double parameter would be misread. */
  OfxStatus (*paramSetValue)(OfxParamHandle paramHandle, ...);
  OfxStatus (*paramSetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
  OfxStatus (*paramGetNumKeys)(OfxParamHandle paramHandle, unsigned int* numberOfKeys);
  OfxStatus (*paramGetKeyTime)(OfxParamHandle paramHandle, unsigned int nthKey, OfxTime* time);
  OfxStatus (*paramGetKeyIndex)(OfxParamHandle paramHandle, OfxTime time, int direction,
                                int* index);
  OfxStatus (*paramDeleteKey)(OfxParamHandle paramHandle, OfxTime time);
  OfxStatus (*paramDeleteAllKeys)(OfxParamHandle paramHandle);
  /* The destination comes first. Both parameters have the same handle type, so swapping them still
     compiles. */
  OfxStatus (*paramCopy)(OfxParamHandle paramTo, OfxParamHandle paramFrom, OfxTime dstOffset,
                         const OfxRangeD* frameRange);
  /* Edits between this and paramEditEnd belong together, so that an application can undo them in
     one step under the given name. */
  OfxStatus (*paramEditBegin)(OfxParamSetHandle paramSet, const char* name);
  OfxStatus (*paramEditEnd)(OfxParamSetHandle paramSet);
} OfxParameterSuiteV1;

/* A function type like OfxPluginEntryPoint. The index runs from 0 to threadMax - 1, and both
   together tell a thread which share of the work is its own. */
typedef void(OfxThreadFunctionV1)(unsigned int threadIndex, unsigned int threadMax,
                                  void* customArg);

typedef struct OfxMultiThreadSuiteV1 {
  /* nThreads is a request and the host may launch fewer, so work must be divided by the threadMax
     passed to the function. The call returns after the threads have finished, which lets customArg
     live on the caller's stack. */
  OfxStatus (*multiThread)(OfxThreadFunctionV1 func, unsigned int nThreads, void* customArg);
  OfxStatus (*multiThreadNumCPUs)(unsigned int* nCPUs);
  OfxStatus (*multiThreadIndex)(unsigned int* threadIndex);
  int (*multiThreadIsSpawnedThread)(void);
  /* The mutex starts out locked lockCount times; 0 gives an unlocked one. */
  OfxStatus (*mutexCreate)(OfxMutexHandle* mutex, int lockCount);
  OfxStatus (*mutexDestroy)(const OfxMutexHandle mutex);
  OfxStatus (*mutexLock)(const OfxMutexHandle mutex);
  OfxStatus (*mutexUnLock)(const OfxMutexHandle mutex);
  OfxStatus (*mutexTryLock)(const OfxMutexHandle mutex);
} OfxMultiThreadSuiteV1;

/* The handle may name the effect on whose behalf memory is taken. The test host ignores it. */
typedef struct OfxMemorySuiteV1 {
  OfxStatus (*memoryAlloc)(void* handle, size_t nBytes, void** allocatedData);
  OfxStatus (*memoryFree)(void* allocatedData);
} OfxMemorySuiteV1;

/* Version 2 begins with version 1's one member, so one struct serves both. */
typedef struct OfxMessageSuiteV2 {
  /* The format and the arguments after it follow printf, so a percent sign in plain text has to be
     doubled. */
  OfxStatus (*message)(void* handle, const char* messageType, const char* messageId,
                       const char* format, ...);
  /* Stays with the effect instance until clearPersistentMessage, unlike a message that is shown
     once. */
  OfxStatus (*setPersistentMessage)(void* handle, const char* messageType, const char* messageId,
                                    const char* format, ...);
  OfxStatus (*clearPersistentMessage)(void* handle);
} OfxMessageSuiteV2;

#define kOfxMessageFatal "OfxMessageFatal"
#define kOfxMessageError "OfxMessageError"
#define kOfxMessageWarning "OfxMessageWarning"
#define kOfxMessageMessage "OfxMessageMessage"
#define kOfxMessageLog "OfxMessageLog"

/* Actions. */
#define kOfxActionLoad "OfxActionLoad"
#define kOfxActionUnload "OfxActionUnload"
#define kOfxActionDescribe "OfxActionDescribe"
#define kOfxActionCreateInstance "OfxActionCreateInstance"
#define kOfxActionDestroyInstance "OfxActionDestroyInstance"
#define kOfxActionBeginInstanceChanged "OfxActionBeginInstanceChanged"
#define kOfxActionInstanceChanged "OfxActionInstanceChanged"
#define kOfxActionEndInstanceChanged "OfxActionEndInstanceChanged"
/* Sent once for each context the effect supports, after the plain describe action; clips and
   parameters are defined here. */
#define kOfxImageEffectActionDescribeInContext "OfxImageEffectActionDescribeInContext"
#define kOfxImageEffectActionGetRegionOfDefinition "OfxImageEffectActionGetRegionOfDefinition"
#define kOfxImageEffectActionGetRegionsOfInterest "OfxImageEffectActionGetRegionsOfInterest"
#define kOfxImageEffectActionGetClipPreferences "OfxImageEffectActionGetClipPreferences"
/* Answering kOfxStatOK means that the output equals the clip named in outArgs, so the host can
   skip the render. */
#define kOfxImageEffectActionIsIdentity "OfxImageEffectActionIsIdentity"
/* Brackets one or more render actions together with the end action below. */
#define kOfxImageEffectActionBeginSequenceRender "OfxImageEffectActionBeginSequenceRender"
#define kOfxImageEffectActionRender "OfxImageEffectActionRender"
#define kOfxImageEffectActionEndSequenceRender "OfxImageEffectActionEndSequenceRender"

/* Object types. */
#define kOfxPropType "OfxPropType"
#define kOfxTypeImageEffectHost "OfxTypeImageEffectHost"
#define kOfxTypeImageEffect "OfxTypeImageEffect"
#define kOfxTypeImageEffectInstance "OfxTypeImageEffectInstance"
#define kOfxTypeClip "OfxTypeClip"
#define kOfxTypeImage "OfxTypeImage"
#define kOfxTypeParameter "OfxTypeParameter"
#define kOfxTypeParameterInstance "OfxTypeParameterInstance"

/* General properties. */
#define kOfxPropAPIVersion "OfxPropAPIVersion"
#define kOfxPropName "OfxPropName"
#define kOfxPropLabel "OfxPropLabel"
#define kOfxPropShortLabel "OfxPropShortLabel"
#define kOfxPropLongLabel "OfxPropLongLabel"
#define kOfxPropVersion "OfxPropVersion"
#define kOfxPropVersionLabel "OfxPropVersionLabel"
#define kOfxPropPluginDescription "OfxPropPluginDescription"
/* A pointer slot for the plug-in's own data of an instance; the host stores it but does not
   interpret it. */
#define kOfxPropInstanceData "OfxPropInstanceData"
#define kOfxPropTime "OfxPropTime"
/* Holds one of the three OfxChange values below and lets a plug-in tell its own edits from the
   user's, so that it does not answer itself without end. */
#define kOfxPropChangeReason "OfxPropChangeReason"
#define kOfxPropIsInteractive "OfxPropIsInteractive"
#define kOfxPluginPropFilePath "OfxPluginPropFilePath"
#define kOfxChangeUserEdited "OfxChangeUserEdited"
#define kOfxChangePluginEdited "OfxChangePluginEdited"
#define kOfxChangeTime "OfxChangeTime"

/* Host properties. */
#define kOfxImageEffectHostPropIsBackground "OfxImageEffectHostPropIsBackground"
#define kOfxParamHostPropSupportsStrChoice "OfxParamHostPropSupportsStrChoice"
/* The test host gives -1 for this and for the page limit, which means no limit. */
#define kOfxParamHostPropMaxParameters "OfxParamHostPropMaxParameters"
#define kOfxParamHostPropMaxPages "OfxParamHostPropMaxPages"

/* Effect properties. */
#define kOfxImageEffectPropSupportedContexts "OfxImageEffectPropSupportedContexts"
#define kOfxImageEffectPropContext "OfxImageEffectPropContext"
#define kOfxImageEffectPluginPropGrouping "OfxImageEffectPluginPropGrouping"
#define kOfxImageEffectPropSupportedPixelDepths "OfxImageEffectPropSupportedPixelDepths"
#define kOfxImageEffectPropSupportedComponents "OfxImageEffectPropSupportedComponents"
#define kOfxImageEffectPluginPropSingleInstance "OfxImageEffectPluginPropSingleInstance"
/* Holds one of the OfxImageEffectRender values below, which say how much of the plug-in may render
   at the same time. */
#define kOfxImageEffectPluginRenderThreadSafety "OfxImageEffectPluginRenderThreadSafety"
#define kOfxImageEffectPluginPropHostFrameThreading "OfxImageEffectPluginPropHostFrameThreading"
#define kOfxImageEffectPropSupportsMultiResolution "OfxImageEffectPropSupportsMultiResolution"
#define kOfxImageEffectPropSupportsTiles "OfxImageEffectPropSupportsTiles"
#define kOfxImageEffectPropTemporalClipAccess "OfxImageEffectPropTemporalClipAccess"
/* The string lacks the word Supports that the macro name has. The string is what host and plug-in
   compare, so it must stay as it is. */
#define kOfxImageEffectPropSupportsMultipleClipDepths "OfxImageEffectPropMultipleClipDepths"
#define kOfxImageEffectPropSupportsMultipleClipPARs "OfxImageEffectPropSupportsMultipleClipPARs"
#define kOfxImageEffectRenderUnsafe "OfxImageEffectRenderUnsafe"
#define kOfxImageEffectRenderInstanceSafe "OfxImageEffectRenderInstanceSafe"
#define kOfxImageEffectRenderFullySafe "OfxImageEffectRenderFullySafe"

/* A filter has one mandatory input with the fixed name Source and an output; the general context
   leaves the inputs to the plug-in. */
#define kOfxImageEffectContextFilter "OfxImageEffectContextFilter"
#define kOfxImageEffectContextGeneral "OfxImageEffectContextGeneral"

#define kOfxBitDepthNone "OfxBitDepthNone"
#define kOfxBitDepthFloat "OfxBitDepthFloat"
#define kOfxImageComponentNone "OfxImageComponentNone"
#define kOfxImageComponentRGBA "OfxImageComponentRGBA"

/* Clip properties. */
#define kOfxImageClipPropOptional "OfxImageClipPropOptional"
#define kOfxImageClipPropIsMask "OfxImageClipPropIsMask"
#define kOfxImageClipPropConnected "OfxImageClipPropConnected"
#define kOfxImageEffectPropPixelDepth "OfxImageEffectPropPixelDepth"
#define kOfxImageEffectPropComponents "OfxImageEffectPropComponents"
/* Clip names are matched as text, so a plug-in has to define its clips with exactly these
   spellings. */
#define kOfxImageEffectOutputClipName "Output"
#define kOfxImageEffectSimpleSourceClipName "Source"

/* Image properties. */
#define kOfxImagePropData "OfxImagePropData"
/* Four ints in pixels at the render scale. The data pointer refers to pixel (x1, y1), so a pixel's
   offset is counted from these bounds and not from the origin. */
#define kOfxImagePropBounds "OfxImagePropBounds"
#define kOfxImagePropRegionOfDefinition "OfxImagePropRegionOfDefinition"
/* A signed distance from one row to the next one up. It may be negative, when the top row is first
   in memory, and may exceed the width of the bounds. */
#define kOfxImagePropRowBytes "OfxImagePropRowBytes"
#define kOfxImagePropPixelAspectRatio "OfxImagePropPixelAspectRatio"
#define kOfxImageEffectPropRenderScale "OfxImageEffectPropRenderScale"

/* Action arguments. */
#define kOfxImageEffectPropRegionOfDefinition "OfxImageEffectPropRegionOfDefinition"
#define kOfxImageEffectPropRegionOfInterest "OfxImageEffectPropRegionOfInterest"
#define kOfxImageEffectPropRenderWindow "OfxImageEffectPropRenderWindow"
#define kOfxImageEffectPropFieldToRender "OfxImageEffectPropFieldToRender"
#define kOfxImageEffectPropFrameRange "OfxImageEffectPropFrameRange"
#define kOfxImageEffectPropFrameStep "OfxImageEffectPropFrameStep"
#define kOfxImageEffectPropSequentialRenderStatus "OfxImageEffectPropSequentialRenderStatus"
#define kOfxImageEffectPropInteractiveRenderStatus "OfxImageEffectPropInteractiveRenderStatus"
#define kOfxImageEffectPropRenderQualityDraft "OfxImageEffectPropRenderQualityDraft"
/* This and the two below are prefixes: the clip's name is appended, so the region for Source is
   stored as OfxImageClipPropRoI_Source. */
#define kOfxImageClipPropRoI_ "OfxImageClipPropRoI_"
#define kOfxImageClipPropComponents_ "OfxImageClipPropComponents_"
#define kOfxImageClipPropDepth_ "OfxImageClipPropDepth_"
#define kOfxImageEffectPropPreMultiplication "OfxImageEffectPropPreMultiplication"
#define kOfxImageOpaque "OfxImageOpaque"
/* As with the value below, the string has Alpha in it and a small m, unlike the macro name. */
#define kOfxImagePreMultiplied "OfxImageAlphaPremultiplied"
#define kOfxImageUnPreMultiplied "OfxImageAlphaUnPremultiplied"
#define kOfxFieldNone "OfxFieldNone"

/* Parameters. */
#define kOfxParamTypeInteger "OfxParamTypeInteger"
#define kOfxParamTypeDouble "OfxParamTypeDouble"
#define kOfxParamTypeBoolean "OfxParamTypeBoolean"
#define kOfxParamTypeChoice "OfxParamTypeChoice"
/* Its value is a string, while kOfxParamTypeChoice holds the index of an option, so inserting an
   option does not change what a stored value means. */
#define kOfxParamTypeStrChoice "OfxParamTypeStrChoice"
#define kOfxParamTypeString "OfxParamTypeString"
#define kOfxParamTypeGroup "OfxParamTypeGroup"
#define kOfxParamTypePage "OfxParamTypePage"

#define kOfxParamPropType "OfxParamPropType"
#define kOfxParamPropScriptName "OfxParamPropScriptName"
#define kOfxParamPropHint "OfxParamPropHint"
#define kOfxParamPropParent "OfxParamPropParent"
#define kOfxParamPropEnabled "OfxParamPropEnabled"
#define kOfxParamPropSecret "OfxParamPropSecret"
/* The type of this property follows the parameter: double, int or string. Setting it with the
   wrong call fails. */
#define kOfxParamPropDefault "OfxParamPropDefault"
#define kOfxParamPropAnimates "OfxParamPropAnimates"
/* The spelling is part of the string that crosses the interface and must not be corrected. */
#define kOfxParamPropPersistant "OfxParamPropPersistant"
#define kOfxParamPropEvaluateOnChange "OfxParamPropEvaluateOnChange"
#define kOfxParamPropCanUndo "OfxParamPropCanUndo"
#define kOfxParamPropMin "OfxParamPropMin"
#define kOfxParamPropMax "OfxParamPropMax"
#define kOfxParamPropDisplayMin "OfxParamPropDisplayMin"
#define kOfxParamPropDisplayMax "OfxParamPropDisplayMax"
#define kOfxParamPropIncrement "OfxParamPropIncrement"
#define kOfxParamPropDigits "OfxParamPropDigits"
#define kOfxParamPropStringMode "OfxParamPropStringMode"
#define kOfxParamStringIsLabel "OfxParamStringIsLabel"
#define kOfxParamPropChoiceOption "OfxParamPropChoiceOption"
/* Runs in step with kOfxParamPropChoiceOption: the option is the text shown and the entry at the
   same index is the value stored. */
#define kOfxParamPropChoiceEnum "OfxParamPropChoiceEnum"
#define kOfxParamPropGroupOpen "OfxParamPropGroupOpen"
#define kOfxParamPropPageChild "OfxParamPropPageChild"
#define kOfxPluginPropParamPageOrder "OfxPluginPropParamPageOrder"

#ifdef __cplusplus
}
#endif

#endif
