// Compile-time layout checks of the records in ofx_core.h and
// ofx_image_effect.h. Host and plug-in read these records and tables in
// place, so a wrong size or offset would call the wrong function or misread
// a rectangle; here it fails the build instead, on every platform that
// includes the header (64-bit only: LP64 and Windows' LLP64 agree here).
#pragma once

#include <cstddef>

#include "ofx/ofxapi/ofx_image_effect.h"

static_assert(sizeof(void*) == 8, "64-bit builds only");
static_assert(sizeof(OfxStatus) == 4 && sizeof(OfxTime) == 8);

static_assert(sizeof(OfxHost) == 16 && alignof(OfxHost) == 8);
static_assert(offsetof(OfxHost, host) == 0);
static_assert(offsetof(OfxHost, fetchSuite) == 8);

static_assert(sizeof(OfxPlugin) == 48 && alignof(OfxPlugin) == 8);
static_assert(offsetof(OfxPlugin, pluginApi) == 0);
static_assert(offsetof(OfxPlugin, apiVersion) == 8);
static_assert(offsetof(OfxPlugin, pluginIdentifier) == 16);
static_assert(offsetof(OfxPlugin, pluginVersionMajor) == 24);
static_assert(offsetof(OfxPlugin, pluginVersionMinor) == 28);
static_assert(offsetof(OfxPlugin, setHost) == 32);
static_assert(offsetof(OfxPlugin, mainEntry) == 40);

static_assert(sizeof(OfxRangeI) == 8 && sizeof(OfxRangeD) == 16);
static_assert(sizeof(OfxPointI) == 8 && offsetof(OfxPointI, y) == 4);
static_assert(sizeof(OfxPointD) == 16 && offsetof(OfxPointD, y) == 8);
static_assert(sizeof(OfxRectI) == 16 && alignof(OfxRectI) == 4);
static_assert(offsetof(OfxRectI, x1) == 0 && offsetof(OfxRectI, y1) == 4);
static_assert(offsetof(OfxRectI, x2) == 8 && offsetof(OfxRectI, y2) == 12);
static_assert(sizeof(OfxRectD) == 32 && alignof(OfxRectD) == 8);
static_assert(offsetof(OfxRectD, x1) == 0 && offsetof(OfxRectD, y1) == 8);
static_assert(offsetof(OfxRectD, x2) == 16 && offsetof(OfxRectD, y2) == 24);

// Suites are tables of function pointers: the count pins the size, the
// offsets of the first and last entries pin the order's ends.
static_assert(sizeof(OfxPropertySuiteV1) == 18 * 8);
static_assert(offsetof(OfxPropertySuiteV1, propSetPointer) == 0);
static_assert(offsetof(OfxPropertySuiteV1, propSetInt) == 3 * 8);
static_assert(offsetof(OfxPropertySuiteV1, propSetIntN) == 7 * 8);
static_assert(offsetof(OfxPropertySuiteV1, propGetPointer) == 8 * 8);
static_assert(offsetof(OfxPropertySuiteV1, propGetInt) == 11 * 8);
static_assert(offsetof(OfxPropertySuiteV1, propGetIntN) == 15 * 8);
static_assert(offsetof(OfxPropertySuiteV1, propGetDimension) == 17 * 8);

static_assert(sizeof(OfxImageEffectSuiteV1) == 13 * 8);
static_assert(offsetof(OfxImageEffectSuiteV1, getPropertySet) == 0);
static_assert(offsetof(OfxImageEffectSuiteV1, clipDefine) == 2 * 8);
static_assert(offsetof(OfxImageEffectSuiteV1, clipGetImage) == 5 * 8);
static_assert(offsetof(OfxImageEffectSuiteV1, clipReleaseImage) == 6 * 8);
static_assert(offsetof(OfxImageEffectSuiteV1, abort) == 8 * 8);
static_assert(offsetof(OfxImageEffectSuiteV1, imageMemoryUnlock) == 12 * 8);

static_assert(sizeof(OfxParameterSuiteV1) == 18 * 8);
static_assert(offsetof(OfxParameterSuiteV1, paramDefine) == 0);
static_assert(offsetof(OfxParameterSuiteV1, paramGetHandle) == 1 * 8);
static_assert(offsetof(OfxParameterSuiteV1, paramGetValue) == 4 * 8);
static_assert(offsetof(OfxParameterSuiteV1, paramGetValueAtTime) == 5 * 8);
static_assert(offsetof(OfxParameterSuiteV1, paramSetValue) == 8 * 8);
static_assert(offsetof(OfxParameterSuiteV1, paramEditEnd) == 17 * 8);

static_assert(sizeof(OfxMemorySuiteV1) == 2 * 8);
static_assert(offsetof(OfxMemorySuiteV1, memoryFree) == 8);

static_assert(sizeof(OfxMultiThreadSuiteV1) == 9 * 8);
static_assert(offsetof(OfxMultiThreadSuiteV1, multiThread) == 0);
static_assert(offsetof(OfxMultiThreadSuiteV1, multiThreadNumCPUs) == 8);
static_assert(offsetof(OfxMultiThreadSuiteV1, multiThreadIsSpawnedThread) == 3 * 8);
static_assert(offsetof(OfxMultiThreadSuiteV1, mutexTryLock) == 8 * 8);

static_assert(sizeof(OfxMessageSuiteV1) == 8);
