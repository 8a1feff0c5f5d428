// The library's compiled-in resources: its string table and its version
// record. Internal to corekit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "corekit/WinTypes.h"

// String ids the library loads itself.
enum : unsigned {
  kIdsSave = 16,
  kIdsOnTop = 32,
  kIdsBytes = 100,
  kIdsKB = 101,
  kIdsMB = 102,
  kIdsGB = 103,
  kIdsPressEsc = 104,
  kIdsSwapPrefix = 105,
  kIdsSwapPattern = 106,
  kIdsTextFilter = 107,
  kIdsScratchFlag1 = 200,
  kIdsScratchPath1 = 204,
  kIdsMemPercent = 208,
  kIdsMemEnabled = 209,
  kIdsDitherHC = 210,
  kIdsGammaFlag = 211,
  kIdsGammaVal = 212,
  kIdsSecVMPolicy = 213,
  kIdsSecDispProp = 214,
  kIdsSecDumpWnd = 215,
  kIdsLayout = 216,
  kIdsPrefDir = 217,
  kIdsOnTopKey = 218,
  kIdsConfigFile = 219,
  kIdsMenuSave = 300,
  kIdsMenuOnTop = 301,
  kIdsReady = 57345,
};

// The text of a string id of the library, or "" when it has none.
const char* fnLoadCorekitString(unsigned id);
// Like fnLoadCorekitString, but null when the id has no string.
const char* fnFindCorekitString(unsigned id);

// The library's module handle (its string table).
HINSTANCE fnCorekitModule();

// The version resource: a VS_VERSION_INFO block as the platform lays it out.
std::span<const uint8_t> fnCorekitVersionResource();
