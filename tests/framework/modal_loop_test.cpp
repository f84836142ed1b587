// The modal loop on the headless backend: message order, timers, the step
// protocol of worker dialogs, nested dialogs, EndDialog, and Cancel between steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "framework/core/exception.h"
#include "platform/clock.h"
#include "platform/stopsignals.h"
#include "test_dialogs.h"

namespace cardlark::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A dialog that logs every posted message and timer it receives.
class OrderDialog : public CDialog {
 public:
  OrderDialog() : CDialog(kWorkerTemplate) {}
  std::vector<std::string> log;
  std::function<void(OrderDialog&)> init;

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    init(*this);
    return TRUE;
  }
  void OnTimer(UINT_PTR id) {
    log.push_back("T" + std::to_string(id) + "@" + std::to_string(CurrentBackend().Now()));
    if (log.size() >= 8) EndDialog(IDOK);
  }
  LRESULT OnStep(WPARAM w, LPARAM l) {
    log.push_back("M" + std::to_string(w) + ":" + std::to_string(l));
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};

// clang-format off
BEGIN_MESSAGE_MAP(OrderDialog, CDialog)
  ON_WM_TIMER()
  ON_MESSAGE(WM_TESTSTEP, OnStep)
END_MESSAGE_MAP()
// clang-format on

TEST(ModalLoop, PostedMessagesComeInOrderBeforeAnyTimer) {
  BackendScope scope;
  OrderDialog dlg;
  dlg.init = [](OrderDialog& d) {
    d.SetTimer(7, 30, nullptr);
    d.PostMessage(WM_TESTSTEP, 1, 10);
    d.SetTimer(8, 20, nullptr);
    d.PostMessage(WM_TESTSTEP, 2, 20);
    d.PostMessage(WM_TESTSTEP, 3, 30);
  };
  EXPECT_EQ(dlg.DoModal(), IDOK);
  // Timers run again at their period until the dialog ends; 8 (20 ms) is due
  // before 7 (30 ms); at 60 ms both are due and the one set first goes first.
  EXPECT_THAT(dlg.log,
              ElementsAre("M1:10", "M2:20", "M3:30", "T8@20", "T7@30", "T8@40", "T7@60", "T8@60"));
}

TEST(ModalLoop, TimerPeriodsBelowTheMinimumRunAtTheMinimum) {
  BackendScope scope;
  OrderDialog dlg;
  dlg.init = [](OrderDialog& d) { d.SetTimer(1, 1, nullptr); };
  dlg.DoModal();
  ASSERT_GE(dlg.log.size(), 2u);
  EXPECT_EQ(dlg.log[0], "T1@10");
  EXPECT_EQ(dlg.log[1], "T1@20");
}

TEST(ModalLoop, SettingARunningTimerAgainRestartsIt) {
  BackendScope scope;
  OrderDialog dlg;
  dlg.init = [](OrderDialog& d) {
    d.SetTimer(1, 100, nullptr);
    d.SetTimer(1, 40, nullptr);
  };
  dlg.DoModal();
  EXPECT_EQ(dlg.log[0], "T1@40");
  EXPECT_EQ(dlg.log[1], "T1@80");
}

struct PlanCase {
  const char* name;
  std::vector<StepPlan> plan;
  INT_PTR result;
  std::uint64_t endTime;  // virtual clock when the dialog has ended
};

class StepProtocol : public ::testing::TestWithParam<PlanCase> {};

TEST_P(StepProtocol, RunsEveryStepWithAtMostOneOutstanding) {
  BackendScope scope;
  const PlanCase& c = GetParam();
  WorkerDialog dlg(c.plan);
  EXPECT_EQ(dlg.DoModal(), c.result);
  EXPECT_EQ(dlg.stepsRun, static_cast<int>(c.plan.size()));
  EXPECT_LE(dlg.maxPending, 1);
  EXPECT_EQ(scope.ui.Now(), c.endTime);
  EXPECT_EQ(dlg.log.back(), "destroy");
  EXPECT_THAT(PendingMessages(), IsEmpty());
  EXPECT_THAT(PendingTimers(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Plans, StepProtocol,
    ::testing::Values(
        PlanCase{"finish", {{Ending::kFinish}}, IDOK, 50},
        PlanCase{"continues_then_finish",
                 {{Ending::kContinue}, {Ending::kContinue}, {Ending::kFinish}},
                 IDOK,
                 50},
        PlanCase{
            "pauses",
            {{Ending::kPause, 250}, {Ending::kContinue}, {Ending::kPause, 1000}, {Ending::kFinish}},
            IDOK,
            1300},
        PlanCase{"fail_closes_with_cancel", {{Ending::kContinue}, {Ending::kFail}}, IDCANCEL, 50}),
    [](const auto& tc) { return std::string(tc.param.name); });

// How many units one step takes under each backend's limits.
struct SliceCase {
  const char* name;
  WorkSliceLimits limits;
  int units;  // offered; the step takes them while TakeAnother says so
  int taken;
};

class WorkSliceTest : public ::testing::TestWithParam<SliceCase> {};

TEST_P(WorkSliceTest, TakesUnitsWhileTheLimitsAllow) {
  BackendScope scope;
  const SliceCase& c = GetParam();
  scope.ui.SetWorkSlice(c.limits);
  WorkSlice slice;
  int taken = 0;
  do {
    ++taken;
  } while (taken < c.units && slice.TakeAnother());
  EXPECT_EQ(taken, c.taken);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, WorkSliceTest,
    ::testing::Values(SliceCase{"one_unit_by_default", WorkSliceLimits{}, 50, 1},
                      SliceCase{"no_limit_at_all_is_one_unit", {0, 0}, 50, 1},
                      SliceCase{"a_count", {7, 0}, 50, 7},
                      SliceCase{"a_count_and_an_hour", {7, 3600000000ull}, 50, 7},
                      SliceCase{"an_hour_takes_all_offered", {0, 3600000000ull}, 5000, 5000}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(WorkSliceTest, ATimeLimitEndsTheStepOnceItHasPassed) {
  BackendScope scope;
  scope.ui.SetWorkSlice({0, 1000});  // 1 ms on the machine's clock
  const std::uint64_t start = MonotonicMicroseconds();
  WorkSlice slice;
  while (slice.TakeAnother()) {
  }
  EXPECT_GE(MonotonicMicroseconds() - start, 1000u);
}

// The clock is read only every few units while they are quick; units that
// turn slow after many quick ones still end the step a few units past its
// limit, not after all that are offered.
TEST(WorkSliceTest, UnitsTurningSlowEndTheStepAFewUnitsPastTheLimit) {
  BackendScope scope;
  scope.ui.SetWorkSlice({0, 10000});  // 10 ms
  WorkSlice slice;
  int quick = 0;
  bool room = true;
  while (quick < 100 && (room = slice.TakeAnother())) ++quick;
  int slow = 0;
  while (room && slow < 200) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++slow;
    room = slice.TakeAnother();
  }
  EXPECT_FALSE(room);
  // 10 ms hold five 2 ms units; sixteen more may pass before the clock is read.
  EXPECT_LE(slow, 5 + 16 + 1);
}

TEST(ChangeObserver, FollowsTheRunningDialogsControls) {
  BackendScope scope;
  std::vector<int> positions;
  scope.ui.SetChangeObserver([&](HWND h) {
    WindowData* w = FindWindowData(h);
    if (!w || w->id != kIdProgress) return;
    if (positions.empty() || positions.back() != w->pos) positions.push_back(w->pos);
  });
  WorkerDialog dlg({{Ending::kContinue}, {Ending::kPause, 250}, {Ending::kFinish}});
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_THAT(positions, ElementsAre(0, 1, 2, 3));
}

TEST(StepProtocolFailure, ShowsTheErrorWithTheApplicationTitle) {
  BackendScope scope;
  WorkerDialog dlg({{Ending::kFail}});
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  ASSERT_EQ(scope.ui.MessageBoxes().size(), 1u);
  const MessageBoxRecord& box = scope.ui.MessageBoxes()[0];
  EXPECT_EQ(box.text, "Unable to open file: X:\\steno.bak");
  EXPECT_EQ(box.caption, "Cardlark");
  EXPECT_EQ(box.Icon(), MB_ICONERROR);
  EXPECT_EQ(box.Buttons(), MB_OK);
  EXPECT_EQ(box.ownerTemplate, kWorkerTemplate);
  EXPECT_EQ(box.answer, IDOK);
}

struct CancelCase {
  const char* name;
  std::function<void(HeadlessBackend&)> script;
  int stepsRun;  // steps that ran before the dialog ended
};

class CancelBetweenSteps : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelBetweenSteps, EndsWithCancelAndDropsThePendingStep) {
  BackendScope scope;
  const CancelCase& c = GetParam();
  c.script(scope.ui);
  WorkerDialog dlg({{Ending::kContinue},
                    {Ending::kContinue},
                    {Ending::kPause, 1000},
                    {Ending::kContinue},
                    {Ending::kFinish}});
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(dlg.stepsRun, c.stepsRun);
  EXPECT_THAT(scope.ui.ScriptErrors(), IsEmpty());
  EXPECT_EQ(scope.ui.StepsLeft(), 0u);
  EXPECT_THAT(PendingMessages(), IsEmpty());
  EXPECT_THAT(PendingTimers(), IsEmpty());
  ClearStopSignal();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CancelBetweenSteps,
    ::testing::Values(
        CancelCase{"button_after_second_step",
                   [](HeadlessBackend& ui) {
                     ui.Click(kWorkerTemplate, IDCANCEL).AfterDispatch(WM_TESTSTEP, 2);
                   },
                   2},
        CancelCase{"escape_after_first_step",
                   [](HeadlessBackend& ui) {
                     ui.PressEscape(kWorkerTemplate).AfterDispatch(WM_TESTSTEP, 1);
                   },
                   1},
        CancelCase{
            "close_box_after_fourth_step",
            [](HeadlessBackend& ui) { ui.CloseBox(kWorkerTemplate).AfterDispatch(WM_TESTSTEP, 4); },
            4},
        CancelCase{"before_the_first_step",
                   [](HeadlessBackend& ui) { ui.Click(kWorkerTemplate, IDCANCEL).WhenWaiting(); },
                   0},
        CancelCase{"during_the_pause",
                   [](HeadlessBackend& ui) {
                     ui.Do(
                           kWorkerTemplate, [](HWND) {}, "wait for step 3")
                         .AfterDispatch(WM_TESTSTEP, 3);
                     ui.Click(kWorkerTemplate, IDCANCEL).WhenWaiting();
                   },
                   3},
        // SIGINT and SIGTERM only note themselves; the loop presses Cancel
        // before the next delivery.
        CancelCase{"sigint_after_second_step",
                   [](HeadlessBackend& ui) {
                     CatchStopSignals();
                     ui.SetStopRequest([] { return StopSignal() != 0; });
                     ui.Do(kWorkerTemplate, [](HWND) {
                         std::raise(SIGINT);
                       }).AfterDispatch(WM_TESTSTEP, 2);
                   },
                   2},
        CancelCase{"sigterm_during_the_pause",
                   [](HeadlessBackend& ui) {
                     CatchStopSignals();
                     ui.SetStopRequest([] { return StopSignal() == SIGTERM; });
                     ui.Do(kWorkerTemplate, [](HWND) {
                         std::raise(SIGTERM);
                       }).AfterDispatch(WM_TESTSTEP, 3);
                   },
                   3}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(EndDialog, FromAHandlerEndsAfterItAndDiscardsWhatItPosted) {
  BackendScope scope;
  WorkerDialog dlg({{Ending::kContinue}, {Ending::kContinue}, {Ending::kFinish}});
  dlg.onStep = [](WorkerDialog& d, int n) {
    if (n == 1) {
      d.EndDialog(IDABORT);
      d.EndDialog(IDRETRY);  // the last call's result counts
    }
  };
  EXPECT_EQ(dlg.DoModal(), IDRETRY);
  EXPECT_EQ(dlg.stepsRun, 2);  // the step posted by step 1 never ran
  EXPECT_EQ(std::count(dlg.log.begin(), dlg.log.end(), "destroy"), 1);
  EXPECT_THAT(PendingMessages(), IsEmpty());
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  EXPECT_EQ(dlg.m_progress.m_hWnd, nullptr);  // the control members are released
}

class EndsInInit : public CDialog {
 public:
  EndsInInit() : CDialog(kWorkerTemplate) {}
  int timers = 0;

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetTimer(1, 10, nullptr);
    EndDialog(IDNO);
    return TRUE;
  }
  void OnTimer(UINT_PTR) { ++timers; }
  DECLARE_MESSAGE_MAP()
};
// clang-format off
BEGIN_MESSAGE_MAP(EndsInInit, CDialog)
  ON_WM_TIMER()
END_MESSAGE_MAP()
// clang-format on

TEST(EndDialog, InOnInitDialogReturnsAtOnce) {
  BackendScope scope;
  EndsInInit dlg;
  EXPECT_EQ(dlg.DoModal(), IDNO);
  EXPECT_EQ(dlg.timers, 0);
  EXPECT_THAT(PendingTimers(), IsEmpty());
  EXPECT_THAT(scope.ui.OpenedDialogs(), IsEmpty());  // never shown
}

// A form whose timer runs a worker dialog, and a message box inside its step.
class HostDialog : public CDialog {
 public:
  HostDialog() : CDialog(kFormTemplate) {}
  INT_PTR innerResult = 0;
  int hostMessages = 0;
  std::vector<int> answers;

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetTimer(1, 1, nullptr);
    return TRUE;
  }
  void OnTimer(UINT_PTR) {
    KillTimer(1);
    WorkerDialog inner({{Ending::kContinue}, {Ending::kPause, 250}, {Ending::kFinish}}, this);
    inner.onStep = [this](WorkerDialog&, int n) {
      if (n == 0) PostMessage(WM_TESTSTEP, 0, 0);  // to the host, while the worker runs
      if (n == 1) answers.push_back(AfxMessageBox("Retry?", MB_ICONQUESTION | MB_OKCANCEL));
    };
    innerResult = inner.DoModal();
    EndDialog(IDOK);
  }
  LRESULT OnHostMessage(WPARAM, LPARAM) {
    ++hostMessages;
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
// clang-format off
BEGIN_MESSAGE_MAP(HostDialog, CDialog)
  ON_WM_TIMER()
  ON_MESSAGE(WM_TESTSTEP, OnHostMessage)
END_MESSAGE_MAP()
// clang-format on

TEST(NestedDialogs, AWorkerRunsInsideAHandlerAndItsMessageBoxIsAnswered) {
  BackendScope scope;
  scope.ui.AnswerMessageBox(IDOK);
  HostDialog host;
  EXPECT_EQ(host.DoModal(), IDOK);
  EXPECT_EQ(host.innerResult, IDOK);
  EXPECT_EQ(host.hostMessages, 1);  // the inner loop delivered the host's message
  EXPECT_THAT(host.answers, ElementsAre(IDOK));
  EXPECT_THAT(scope.ui.OpenedDialogs(), ElementsAre(kFormTemplate, kWorkerTemplate));
  ASSERT_EQ(scope.ui.MessageBoxes().size(), 1u);
  EXPECT_EQ(scope.ui.MessageBoxes()[0].ownerTemplate, kWorkerTemplate);
  EXPECT_EQ(scope.ui.MessageBoxes()[0].Buttons(), MB_OKCANCEL);
  EXPECT_EQ(scope.ui.MessageBoxes()[0].Icon(), MB_ICONQUESTION);
  EXPECT_TRUE(ModalStack().empty());
}

TEST(NestedDialogs, TheOuterDialogTakesNoInputWhileTheInnerRuns) {
  BackendScope scope;
  // Clicking the host's Quit is meant for after the worker: it waits for it.
  scope.ui.Click(kFormTemplate, IDCANCEL);
  HostDialog host;
  host.DoModal();
  EXPECT_EQ(host.innerResult, IDOK);
  EXPECT_EQ(scope.ui.StepsLeft(), 1u);  // the host ended before it took input
}

// A handler raising a framework exception: reported, and only it ends.
class RaisingError : public CException {
 public:
  int ReportError(UINT nType) const override { return AfxMessageBox("A file error.", nType); }
};

class RaisingDialog : public CDialog {
 public:
  RaisingDialog() : CDialog(kWorkerTemplate) {}
  int after = 0;
  int handled = 0;

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    PostMessage(WM_TESTSTEP, 0, 0);
    return TRUE;
  }
  LRESULT OnStep(WPARAM, LPARAM) {
    ++handled;
    throw RaisingError();
    ++after;  // never reached
    PostMessage(WM_TESTSTEP, 0, 0);
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
// clang-format off
BEGIN_MESSAGE_MAP(RaisingDialog, CDialog)
  ON_MESSAGE(WM_TESTSTEP, OnStep)
END_MESSAGE_MAP()
// clang-format on

TEST(FrameworkErrors, AreReportedAndEndTheHandlerWhileTheDialogStaysOpen) {
  BackendScope scope;
  scope.ui.Click(kWorkerTemplate, IDCANCEL);
  RaisingDialog dlg;
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(dlg.handled, 1);
  EXPECT_EQ(dlg.after, 0);
  ASSERT_EQ(scope.ui.MessageBoxes().size(), 1u);
  EXPECT_EQ(scope.ui.MessageBoxes()[0].text, "A file error.");
  EXPECT_EQ(scope.ui.MessageBoxes()[0].Icon(), MB_ICONEXCLAMATION);
  EXPECT_THAT(scope.ui.ScriptErrors(), IsEmpty());
}

TEST(Operator, AForgottenStepNeverHangsTheLoop) {
  BackendScope scope;
  // A form waits for input; the script is empty: the close box ends it.
  CDialog form(kFormTemplate);
  EXPECT_EQ(form.DoModal(), IDCANCEL);
  ASSERT_EQ(scope.ui.ScriptErrors().size(), 1u);
  EXPECT_THAT(scope.ui.ScriptErrors()[0], ::testing::HasSubstr("dialog 901 waits"));

  scope.ui.SetCloseIdleQuietly(true);
  CDialog again(kFormTemplate);
  EXPECT_EQ(again.DoModal(), IDCANCEL);
  EXPECT_EQ(scope.ui.ScriptErrors().size(), 1u);
}

}  // namespace
}  // namespace cardlark::test

namespace cardlark::test {
namespace {

// Message maps: a class's own entries before its base's, and the first
// matching entry of a map wins.
class MapBase : public CDialog {
 public:
  MapBase() : CDialog(kFormTemplate) {}
  std::vector<std::string> log;

 protected:
  void OnAskBase() { log.push_back("base ask"); }
  void OnBaseOnly() { log.push_back("base only"); }
  DECLARE_MESSAGE_MAP()
};

// clang-format off
BEGIN_MESSAGE_MAP(MapBase, CDialog)
  ON_BN_CLICKED(kIdAsk, OnAskBase)
  ON_BN_CLICKED(kIdHidden, OnBaseOnly)
END_MESSAGE_MAP()
// clang-format on

class MapDerived : public MapBase {
 protected:
  void OnAskFirst() { log.push_back("derived first"); }
  void OnAskSecond() { log.push_back("derived second"); }
  void OnOK() override { log.push_back("ok refused"); }  // Enter does not end this dialog
  DECLARE_MESSAGE_MAP()
};

// clang-format off
BEGIN_MESSAGE_MAP(MapDerived, MapBase)
  ON_BN_CLICKED(kIdAsk, OnAskFirst)
  ON_BN_CLICKED(kIdAsk, OnAskSecond)
END_MESSAGE_MAP()
// clang-format on

TEST(MessageMaps, TheClassesOwnEntriesComeFirstAndTheFirstMatchWins) {
  BackendScope scope;
  scope.ui.Click(kFormTemplate, kIdAsk)
      .Do(kFormTemplate, [](HWND h) { ShowWindow(GetDlgItem(h, kIdHidden), SW_SHOW); })
      .Click(kFormTemplate, kIdHidden)
      .PressEnter(kFormTemplate)
      .Click(kFormTemplate, IDCANCEL);
  MapDerived dlg;
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_THAT(dlg.log, ElementsAre("derived first", "base only", "ok refused"));
  EXPECT_THAT(scope.ui.ScriptErrors(), IsEmpty());
}

}  // namespace
}  // namespace cardlark::test
