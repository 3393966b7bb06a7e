// The entry points, command dispatch, global set-up and the guard that keeps
// every exception on the plug-in's side of the host boundary.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "host/effect.h"
#include "tests/host/fake_host.h"
#include "tests/support/test_world.h"

namespace ostra {
namespace {

using test::Callback;
using test::FakeHost;

TEST(Entry, PluginDataEntryRegistersNothing) {
  static int calls = 0;
  PF_PluginDataCB2 cb = [](PF_PluginDataPtr, const A_u_char*, const A_u_char*, const A_u_char*,
                           const A_u_char*, A_long, A_long, A_long, A_long,
                           const A_u_char*) -> A_Err {
    ++calls;
    return 0;
  };
  EXPECT_EQ(PluginDataEntryFunction2(nullptr, cb, nullptr, "Host", "1.0"), PF_Err_NONE);
  EXPECT_EQ(calls, 0);
}

// Commands the effect does not handle succeed and touch nothing: neither
// the out record nor the output world. (About and the per-frame render have
// handlers of their own.)
TEST(Entry, UnhandledCommandsSucceedAndTouchNothing) {
  for (PF_Cmd cmd : {PF_Cmd_GLOBAL_SETDOWN, PF_Cmd_SEQUENCE_SETUP, PF_Cmd_SEQUENCE_SETDOWN,
                     PF_Cmd_FRAME_SETUP, PF_Cmd_FRAME_SETDOWN, PF_Cmd_NUM_CMDS, 9999, -1}) {
    SCOPED_TRACE(cmd);
    FakeHost host;
    test::TestWorld out_world(6, 4);
    out_world.Fill(Pixel8{255, 1, 2, 3});
    PF_LayerDef out = test::LayerOf(out_world);
    host.output = &out;
    std::memset(&host.out_data, 0x5A, sizeof(host.out_data));
    PF_OutData before = host.out_data;
    const auto pixels = out_world.Pixels();

    EXPECT_EQ(host.Call(cmd), PF_Err_NONE);
    EXPECT_EQ(std::memcmp(&before, &host.out_data, sizeof(before)), 0);
    EXPECT_EQ(out_world.Pixels(), pixels);
    EXPECT_EQ(host.num_events, 0);
  }
}

// About writes name, version and purpose into return_msg, terminated inside
// its 256 bytes, and nothing else.
TEST(Entry, AboutNamesTheEffectAndItsVersion) {
  FakeHost host;
  std::memset(&host.out_data, 0x5A, sizeof(host.out_data));
  PF_OutData before = host.out_data;
  ASSERT_EQ(host.Call(PF_Cmd_ABOUT), PF_Err_NONE);
  const char* msg = host.out_data.return_msg;
  const void* end = std::memchr(msg, '\0', sizeof(host.out_data.return_msg));
  ASSERT_NE(end, nullptr);
  const std::string text(msg);
  EXPECT_EQ(text.rfind("Ostrafel 5.6.0\n", 0), 0u) << text;
  EXPECT_NE(text.find("matte"), std::string::npos) << text;
  std::memcpy(before.return_msg, host.out_data.return_msg, sizeof(before.return_msg));
  EXPECT_EQ(std::memcmp(&before, &host.out_data, sizeof(before)), 0);
  EXPECT_EQ(host.num_events, 0);
}

TEST(Entry, GlobalSetupDeclaresVersionAndCapabilities) {
  PF_OutData out;
  std::memset(&out, 0, sizeof(out));
  // Global set-up reads nothing of the host's.
  EXPECT_EQ(EffectMain(PF_Cmd_GLOBAL_SETUP, nullptr, &out, nullptr, nullptr, nullptr), PF_Err_NONE);
  // The values themselves are pinned where they are declared (host/effect.h)
  // and checked against the PiPL (tests/pipl/): here, that set-up hands
  // them over.
  EXPECT_EQ(out.my_version, effect::kVersion);
  EXPECT_EQ(out.out_flags, effect::kOutFlags);
  EXPECT_EQ(out.out_flags2, effect::kOutFlags2);
  EXPECT_EQ(out.num_params, 0);
}

TEST(Entry, SmartCommandsWithoutTheirRecordAreRefused) {
  FakeHost host;
  EXPECT_EQ(host.Call(PF_Cmd_SMART_PRE_RENDER, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host.Call(PF_Cmd_SMART_RENDER, nullptr), PF_Err_BAD_CALLBACK_PARAM);
}

// Whatever a handler throws comes back as an error code. The exceptions
// are raised inside host callbacks, so they travel through the handlers.
struct ThrowCase {
  const char* what;
  std::function<void()> thrower;
  PF_Err expected;
};

TEST(Entry, GuardTurnsExceptionsIntoErrorCodes) {
  const ThrowCase cases[] = {
      {"PF_Err 5", [] { throw PF_Err{5}; }, 5},
      {"PF_Err out of memory", [] { throw PF_Err{PF_Err_OUT_OF_MEMORY}; }, PF_Err_OUT_OF_MEMORY},
      {"bad_alloc", [] { throw std::bad_alloc(); }, PF_Err_OUT_OF_MEMORY},
      {"bad_array_new_length", [] { throw std::bad_array_new_length(); }, PF_Err_OUT_OF_MEMORY},
      {"runtime_error", [] { throw std::runtime_error("boom"); }, PF_Err_INTERNAL_STRUCT_DAMAGED},
      {"logic_error", [] { throw std::out_of_range("index"); }, PF_Err_INTERNAL_STRUCT_DAMAGED},
      {"a string", [] { throw std::string("text"); }, PF_Err_INTERNAL_STRUCT_DAMAGED},
      {"a 64-bit integer", [] { throw std::int64_t{5}; }, PF_Err_INTERNAL_STRUCT_DAMAGED},
  };
  for (const ThrowCase& c : cases) {
    SCOPED_TRACE(c.what);
    {
      FakeHost host;
      host.ThrowOn(Callback::kAddParam, 2, c.thrower);
      host.out_data.num_params = -7;
      EXPECT_EQ(host.Call(PF_Cmd_PARAMS_SETUP), c.expected);
      EXPECT_EQ(host.num_added, 1);
      EXPECT_EQ(host.out_data.num_params, -7);
    }
    {
      FakeHost host;
      host.ThrowOn(Callback::kCheckoutLayer, 1, c.thrower);
      EXPECT_EQ(host.PreRender(PF_RenderRequest{}), c.expected);
    }
  }
}

}  // namespace
}  // namespace ostra
