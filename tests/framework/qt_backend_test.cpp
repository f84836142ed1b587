// The step protocol on the Qt backend (offscreen): posted messages and timers
// on Qt's loop, a worker dialog nested in another's handler, and Cancel
// between two steps.
#include "framework/qt/qt_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_dialogs.h"

namespace cardlark::test {
namespace {

// A form whose timer runs a worker, as the main window's first scan does.
class QtHost : public CDialog {
 public:
  explicit QtHost(std::function<void(WorkerDialog&, int)> onStep)
      : CDialog(kFormTemplate), m_onStep(std::move(onStep)) {}
  INT_PTR innerResult = 0;
  int innerSteps = 0;
  std::vector<std::string> innerLog;

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetTimer(1, 1, nullptr);
    return TRUE;
  }
  void OnTimer(UINT_PTR) {
    KillTimer(1);
    WorkerDialog inner({{Ending::kContinue},
                        {Ending::kPause, 100},
                        {Ending::kContinue},
                        {Ending::kContinue},
                        {Ending::kFinish}},
                       this);
    inner.onStep = m_onStep;
    innerResult = inner.DoModal();
    innerSteps = inner.stepsRun;
    innerLog = inner.log;
    EndDialog(IDOK);
  }
  std::function<void(WorkerDialog&, int)> m_onStep;
  DECLARE_MESSAGE_MAP()
};

// clang-format off
BEGIN_MESSAGE_MAP(QtHost, CDialog)
  ON_WM_TIMER()
END_MESSAGE_MAP()
// clang-format on

int RunQt(const std::function<void()>& body) {
  char arg0[] = "framework_qt_test";
  char* argv[] = {arg0, nullptr};
  return qt::RunWithQt(1, argv, [&](const std::vector<std::string>&) {
    InstallTestResources();
    body();
    return 0;
  });
}

TEST(QtBackend, RunsAWorkersStepsInsideAnotherDialogsHandler) {
  QtHost host(nullptr);
  INT_PTR result = 0;
  RunQt([&] { result = host.DoModal(); });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(host.innerResult, IDOK);
  EXPECT_EQ(host.innerSteps, 5);
  // The pause held the third step back by at least its 100 ms.
  ASSERT_GE(host.innerLog.size(), 6u);
  auto at = [&](std::size_t i) {
    const std::string& s = host.innerLog[i];
    return std::stoull(s.substr(s.find('@') + 1));
  };
  EXPECT_GE(at(3) - at(2), 100u);
  EXPECT_THAT(PendingMessages(), ::testing::IsEmpty());
  EXPECT_THAT(PendingTimers(), ::testing::IsEmpty());
}

TEST(QtBackend, CancelBetweenTwoStepsDropsThePendingStep) {
  // The operator presses the worker's Cancel button during the second step.
  QtHost host([](WorkerDialog& w, int n) {
    if (n == 1) {
      EXPECT_TRUE(qt::ClickWidget(w.m_hWnd, IDCANCEL));
    }
  });
  RunQt([&] { host.DoModal(); });
  EXPECT_EQ(host.innerResult, IDCANCEL);
  EXPECT_EQ(host.innerSteps, 2);
  EXPECT_THAT(PendingMessages(), ::testing::IsEmpty());
  EXPECT_THAT(PendingTimers(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace cardlark::test
