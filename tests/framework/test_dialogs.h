// Small dialogs and templates for the framework's tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/backend.h"
#include "framework/controls.h"
#include "framework/headless/headless.h"
#include "framework/winapp.h"

namespace cardlark::test {

constexpr UINT kWorkerTemplate = 900;  // a worker dialog: Cancel, progress, status
constexpr UINT kFormTemplate = 901;    // a form: list, combo, buttons
constexpr UINT WM_TESTSTEP = WM_USER + 0x100;
constexpr int kIdProgress = 1004;
constexpr int kIdStatus = 1005;
constexpr int kIdList = 1001;
constexpr int kIdCombo = 1002;
constexpr int kIdAsk = 1003;
constexpr int kIdHidden = 1024;

// Installs the test templates and string 57344 ("Cardlark").
void InstallTestResources();

// A fresh headless backend installed for one test.
class BackendScope {
 public:
  BackendScope() : previous_(InstallBackend(&ui)) { InstallTestResources(); }
  ~BackendScope() { InstallBackend(previous_); }
  HeadlessBackend ui;

 private:
  Backend* previous_;
};

// How a step of the worker ends.
enum class Ending { kContinue, kPause, kFinish, kFail };
struct StepPlan {
  Ending ending;
  UINT pauseMs = 0;
};

// A worker dialog running a step machine from a plan, one step per
// WM_TESTSTEP, with timer 1 for pauses, as the program's worker dialogs do.
class WorkerDialog : public CDialog {
 public:
  explicit WorkerDialog(std::vector<StepPlan> plan, CWnd* parent = nullptr)
      : CDialog(kWorkerTemplate, parent), m_plan(std::move(plan)) {}

  std::vector<std::string> log;  // "step N @t", "timer", "destroy"
  int stepsRun = 0;
  int maxPending = 0;  // most steps/timers outstanding seen at a delivery
  std::function<void(WorkerDialog&, int)> onStep;  // extra work inside step N

  CProgressCtrl m_progress;
  CStatic m_status;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnTimer(UINT_PTR nIDEvent);
  void OnDestroy();
  LRESULT OnTestStep(WPARAM wParam, LPARAM lParam);

 private:
  std::vector<StepPlan> m_plan;
  DECLARE_MESSAGE_MAP()
};

// A form whose timer runs a two-step worker in its handler (as the main
// window's first scan does), then ends with IDOK. `onStep` goes to the worker.
class HostForm : public CDialog {
 public:
  explicit HostForm(std::function<void(WorkerDialog&, int)> onStep = nullptr)
      : CDialog(kFormTemplate), m_onStep(std::move(onStep)) {}
  INT_PTR innerResult = 0;

 protected:
  BOOL OnInitDialog() override;
  void OnTimer(UINT_PTR nIDEvent);

 private:
  std::function<void(WorkerDialog&, int)> m_onStep;
  DECLARE_MESSAGE_MAP()
};

// Pending steps and timers of a window.
int OutstandingSteps(HWND hwnd);

}  // namespace cardlark::test
