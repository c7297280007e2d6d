/*
 * Starts a program and works its windows from outside through window messages. Process owns the
 * process handle from a successful Start until its destructor, and its pid is what the window
 * searches filter by. The window handles they return feed the functions that read and set
 * controls. Those use SendMessageA and so wait for the other program to respond, while Click only
 * posts. A window can close between two calls, so a found handle is a snapshot.
 */
#include "tests/win/driver/win_driver.h"

namespace wintest {

Process::~Process() {
  if (process_) {
    if (Running()) {
      // Termination completes asynchronously, hence the bounded wait before the handle is closed.
      TerminateProcess(process_, 999);
      WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
  }
}

bool Process::Start(const std::string& exe, const std::string& args, const std::string& cwd) {
  std::string line = "\"" + exe + "\"";
  if (!args.empty()) line += " " + args;
  // CreateProcessA takes a writable, null-terminated command line, which this buffer provides.
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\0');
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(exe.c_str(), buf.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      cwd.empty() ? nullptr : cwd.c_str(), &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
  tid_ = pi.dwThreadId;
  return true;
}

long Process::Wait(DWORD timeout_ms) {
  // A process that was never started gives -1000 too. Otherwise the code is read as signed, so
  // 0xFFFFFFFF comes back as -1.
  if (!process_ || WaitForSingleObject(process_, timeout_ms) != WAIT_OBJECT_0) return -1000;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return static_cast<long>(code);
}

bool Process::Running() const {
  // A zero timeout polls without blocking: the handle is signalled only once the process has
  // ended.
  return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

namespace {
struct Search {
  DWORD pid;
  const char* class_name;
  const char* caption;
  bool include_hidden;
  std::vector<HWND> found;
};

// Returns TRUE even for windows it rejects, because FALSE would stop the enumeration. The pid test
// comes first so that TextOf, which sends messages, never reaches another process's windows. A
// null class or caption matches anything.
BOOL CALLBACK CollectTopLevel(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<Search*>(p);
  DWORD owner_pid = 0;
  GetWindowThreadProcessId(w, &owner_pid);
  if (owner_pid != s->pid) return TRUE;
  if (!s->include_hidden && !IsWindowVisible(w)) return TRUE;
  if (s->class_name && ClassOf(w) != s->class_name) return TRUE;
  if (s->caption && TextOf(w) != s->caption) return TRUE;
  s->found.push_back(w);
  return TRUE;
}

BOOL CALLBACK CollectChild(HWND w, LPARAM p) {
  reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
  return TRUE;
}
}  // namespace

std::vector<HWND> WindowsOf(DWORD pid, const char* class_name, const char* caption,
                            bool include_hidden) {
  Search s{pid, class_name, caption, include_hidden, {}};
  EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

HWND WaitForWindow(DWORD pid, const char* class_name, const char* caption, DWORD timeout_ms,
                   bool include_hidden) {
  const DWORD start = GetTickCount();
  for (;;) {
    auto found = WindowsOf(pid, class_name, caption, include_hidden);
    if (!found.empty()) return found.front();
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. The check follows the search, so even a timeout of 0 looks once.
    if (GetTickCount() - start > timeout_ms) return nullptr;
    Sleep(20);
  }
}

std::string ClassOf(HWND window) {
  char buf[256] = {};
  GetClassNameA(window, buf, sizeof buf);
  return buf;
}

std::string TextOf(HWND window) {
  // WM_GETTEXT works across processes for standard controls, where GetWindowText does not.
  const LRESULT n = SendMessageA(window, WM_GETTEXTLENGTH, 0, 0);
  // The reported length leaves out the terminator, but WM_GETTEXT's size includes it: "OK" gives n
  // = 2, a buffer of 3 and got = 2. Resizing to `got` drops the terminator and any unused space.
  std::string s(static_cast<std::size_t>(n) + 1, '\0');
  const LRESULT got =
      SendMessageA(window, WM_GETTEXT, s.size(), reinterpret_cast<LPARAM>(s.data()));
  s.resize(static_cast<std::size_t>(got));
  return s;
}

std::vector<ControlInfo> ControlsOf(HWND window) {
  std::vector<HWND> children;
  EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
  std::vector<ControlInfo> out;
  for (HWND c : children) {
    ControlInfo info;
    info.window = c;
    info.class_name = ClassOf(c);
    // Narrowing to 16 bits with sign makes an id of 65535 read as -1.
    info.id = static_cast<int>(static_cast<short>(GetDlgCtrlID(c)));
    info.text = TextOf(c);
    info.enabled = IsWindowEnabled(c);
    info.visible = IsWindowVisible(c);
    info.style = GetWindowLongA(c, GWL_STYLE);
    out.push_back(info);
  }
  return out;
}

HWND ControlById(HWND dialog, int id) {
  return GetDlgItem(dialog, id);
}

std::string ControlText(HWND dialog, int id) {
  HWND c = ControlById(dialog, id);
  return c ? TextOf(c) : std::string();
}

std::string MessageBoxText(HWND box) {
  return ControlText(box, 65535);
}

std::vector<int> ButtonIds(HWND box) {
  std::vector<int> ids;
  for (const auto& c : ControlsOf(box)) {
    if (c.class_name != "Button") continue;
    // The low four bits of a button's style hold its type, so check boxes, radio buttons and group
    // boxes drop out. For example, 0x50010001 leaves 1, BS_DEFPUSHBUTTON.
    const LONG kind = c.style & 0x0F;
    if (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON) ids.push_back(c.id);
  }
  return ids;
}

std::vector<int> VisibleButtonIds(HWND box) {
  std::vector<int> ids;
  for (const auto& c : ControlsOf(box)) {
    // IsWindowVisible also depends on the parents, so a hidden box yields no ids here.
    if (c.class_name != "Button" || !c.visible) continue;
    const LONG kind = c.style & 0x0F;
    if (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON) ids.push_back(c.id);
  }
  return ids;
}

void Click(HWND dialog, int id) {
  // Posted rather than sent, since a handler that opens another modal dialog would hold a sent
  // message until that dialog closed.
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(ControlById(dialog, id)));
}

void SetControlText(HWND dialog, int id, const std::string& text) {
  // Sent, so the text is in place before a Click that follows.
  SendMessageA(ControlById(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void SetCheck(HWND dialog, int id, bool checked) {
  // BM_SETCHECK changes the state only; the dialog gets no BN_CLICKED from it.
  SendMessageA(ControlById(dialog, id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

}  // namespace wintest
