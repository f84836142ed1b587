// Whole dialogs on the system's own windows (Windows, or Wine): the step
// protocol on the system's message loop, and the operator's input arriving
// as real window messages - a click on the Cancel button, the Escape key -
// between two turns of posted work.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "framework/win32/native_layer.h"
#include "framework/win32/win32_backend.h"
#include "test_dialogs.h"
#include "win32_input.h"

namespace cardlark::test {
namespace {

class Win32DialogsTest : public ::testing::Test {
 protected:
  Win32DialogsTest() : layer_(win32::MakeSystemLayer()), backend_(*layer_) {
    previous_ = InstallBackend(&backend_);
    InstallTestResources();
  }
  ~Win32DialogsTest() override { InstallBackend(previous_); }

  std::uintptr_t NativeOf(const CWnd& w) const { return backend_.NativeOf(w.m_hWnd); }

  std::unique_ptr<win32::NativeLayer> layer_;
  win32::Win32Backend backend_;
  Backend* previous_ = nullptr;
};

std::uint64_t TimeOf(const std::string& logLine) {
  return std::stoull(logLine.substr(logLine.find('@') + 1));
}

TEST_F(Win32DialogsTest, StepsRunOnTheSystemsLoopWithTheirPausesAndShowTheirState) {
  WorkerDialog worker(
      {{Ending::kContinue}, {Ending::kPause, 120}, {Ending::kContinue}, {Ending::kFinish}});
  std::string shownText;
  int shownPosition = -1;
  worker.onStep = [&](WorkerDialog& w, int n) {
    w.m_status.SetWindowText(("step " + std::to_string(n)).c_str());
    if (n == 3) {
      backend_.SyncAll();
      shownText = native::ControlText(NativeOf(w), kIdStatus);
      shownPosition = native::ProgressPosition(NativeOf(w), kIdProgress);
    }
  };
  EXPECT_EQ(worker.DoModal(), IDOK);
  EXPECT_EQ(worker.stepsRun, 4);
  EXPECT_EQ(shownText, "step 3");
  EXPECT_EQ(shownPosition, 4);
  ASSERT_EQ(worker.log.size(), 7u);
  EXPECT_EQ(worker.log[3].rfind("timer", 0), 0u);
  EXPECT_GE(TimeOf(worker.log[4]) - TimeOf(worker.log[2]), 110u) << "the pause is kept";
}

// Work is posted without a break, a few milliseconds a step: the click on
// Cancel is still taken within a turn or two, not after the whole run.
TEST_F(Win32DialogsTest, AClickOnCancelIsTakenBetweenTwoTurnsOfPostedWork) {
  std::vector<StepPlan> plan(200, StepPlan{Ending::kContinue});
  plan.push_back({Ending::kFinish});
  WorkerDialog worker(plan);
  worker.onStep = [&](WorkerDialog& w, int n) {
    if (n == 1) native::PostClick(NativeOf(w), IDCANCEL);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  };
  EXPECT_EQ(worker.DoModal(), IDCANCEL);
  EXPECT_LT(worker.stepsRun, 20);
  EXPECT_EQ(worker.log.back(), "destroy");
}

TEST_F(Win32DialogsTest, EscapeEndsTheDialogDuringALongPause) {
  WorkerDialog worker({{Ending::kPause, 60000}, {Ending::kFinish}});
  worker.onStep = [&](WorkerDialog& w, int n) {
    if (n == 0) native::PostEscape(NativeOf(w));
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(worker.DoModal(), IDCANCEL);
  EXPECT_EQ(worker.stepsRun, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(Win32DialogsTest, ANestedDialogIsOwnedByTheWindowOfItsParent) {
  std::uintptr_t owner = 0, expected = 0;
  HostForm* hostPtr = nullptr;
  HostForm host([&](WorkerDialog& w, int n) {
    if (n != 0) return;
    owner = native::OwnerOf(NativeOf(w));
    expected = NativeOf(*hostPtr);
  });
  hostPtr = &host;
  EXPECT_EQ(host.DoModal(), IDOK);
  EXPECT_EQ(host.innerResult, IDOK);
  EXPECT_NE(expected, 0u);
  EXPECT_EQ(owner, expected);
}

}  // namespace
}  // namespace cardlark::test
