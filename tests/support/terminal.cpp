/*
 * ProgramSession starts a program under test either on a pseudo-terminal, whose master side
 * carries both its input and output, or on two pipes, and keeps the program's raw output in one
 * growing string. Output is only gathered when a caller invokes drain, waitFor, waitForText or
 * waitForExit, each of which reads through collect; nothing reads in the background. running reaps
 * the child once and caches its exit code, so later calls never wait on it again. TestBlock and
 * OpenedBlock create or open the named control-block mapping through the platform layer, and
 * statusLines picks finished status lines out of the collected output.
 */
#include "support/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cstring>
#include <stdexcept>

// Read directly so that the child gets the test's own environment with the session's changes
// merged in, rather than an empty one.
extern char** environ;

namespace {

// The test's own environment with the session's changes.
std::vector<std::string> environmentFor(const SessionSetup& setup) {
  // A TERM from setup.term is treated as one more change; when term is empty, TERM is still
  // dropped by the loop below but never added back, which leaves it unset.
  std::vector<std::string> changes = setup.environment;
  if (setup.term) changes.push_back("TERM=" + *setup.term);
  const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> all;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string name = nameOf(*entry);
    // Any inherited TERM is removed, so the only TERM the child sees comes from setup.term. An
    // inherited entry whose name matches a change is also dropped and the change is appended at
    // the end: an inherited LANG=C with the change LANG=en_US yields just LANG=en_US.
    bool changed = name == "TERM";
    for (const std::string& change : changes) changed = changed || nameOf(change) == name;
    if (!changed) all.emplace_back(*entry);
  }
  all.insert(all.end(), changes.begin(), changes.end());
  return all;
}

// Builds the null-terminated char* array that execve wants; the pointers point into `strings`,
// which must stay alive and unchanged until the exec.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& string : strings) pointers.push_back(string.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

// Arguments and environment are turned into pointer arrays before fork, so the child only has to
// call exec; the arrays borrow from args and environment, which live until the constructor
// returns.
ProgramSession::ProgramSession(const std::vector<std::string>& argv, const SessionSetup& setup) {
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = environmentFor(setup);
  const std::vector<char*> argPointers = pointersTo(args);
  const std::vector<char*> environmentPointers = pointersTo(environment);

  int inputPipe[2] = {-1, -1};
  int outputPipe[2] = {-1, -1};
  if (setup.attachment == Attachment::Terminal) {
    winsize size{};
    size.ws_col = setup.columns;
    // Rows are given only together with a width; columns 0 leaves both at zero, a terminal of no
    // known size.
    size.ws_row = setup.columns > 0 ? 24 : 0;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
      throw std::runtime_error("openpty failed");
    }
    // Saved before the child exists and can change anything; settingsBefore returns this copy.
    tcgetattr(slave_, &before_);
  } else {
    // O_CLOEXEC keeps the parent's ends out of the program; the copies that dup2 makes onto
    // descriptors 0 and 1 do not carry the flag.
    if (pipe2(inputPipe, O_CLOEXEC) != 0 || pipe2(outputPipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    // With pipes, master_ is the read end of the output and input_ the write end of the input, so
    // collect and type work the same way in both modes.
    master_ = outputPipe[0];
    input_ = inputPipe[1];
  }
  int errorPipe[2] = {-1, -1};
  if (setup.errorUnread && pipe2(errorPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  child_ = fork();
  if (child_ < 0) {
    // Descriptors not opened yet are still -1, and closing -1 merely fails.
    for (int fd :
         {master_, slave_, inputPipe[0], inputPipe[1], outputPipe[1], errorPipe[0], errorPipe[1]}) {
      close(fd);
    }
    throw std::runtime_error("fork failed");
  }
  if (child_ == 0) {
    if (setup.attachment == Attachment::Terminal) {
      close(master_);
      // login_tty starts a new session with the slave as its controlling terminal and as standard
      // input, output and error.
      login_tty(slave_);
    } else {
      setsid();  // a group of its own, as with a terminal
      dup2(inputPipe[0], STDIN_FILENO);
      dup2(outputPipe[1], STDOUT_FILENO);
    }
    // Done after the terminal or pipes are attached, so it replaces the standard error they set.
    if (setup.errorUnread) dup2(errorPipe[1], STDERR_FILENO);
    for (int fd : setup.closed) close(fd);
    // Every signal as a shell with job control hands it on, whatever the test inherited.
    for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
    // The signal mask also survives exec, so it is emptied; otherwise a mask inherited from the
    // test runner would keep signals away from the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit noCore{0, 0};  // programs ended by a signal leave no core files
    setrlimit(RLIMIT_CORE, &noCore);
    // execve does no PATH search, so argv[0] must be a path; if exec fails the child exits with
    // 127, which waitForExit then reports.
    execve(argPointers[0], argPointers.data(), environmentPointers.data());
    _exit(127);
  }
  // The parent closes the child's ends, so the program sees end of input once endInput closes
  // input_, and reads on master_ end when the program closes its output.
  if (setup.attachment == Attachment::Pipes) {
    close(inputPipe[0]);
    close(outputPipe[1]);
  }
  if (setup.errorUnread) {
    // Only the read end is kept and never read, so the pipe fills once the program writes enough
    // to standard error; closeErrorReader drops it, leaving the pipe without a reader.
    close(errorPipe[1]);
    unread_ = errorPipe[0];
  }
}

ProgramSession::~ProgramSession() {
  // The program leads its own session, so its process group holds whatever it
  // started too; a program that has ended may have left such a command behind.
  kill(-child_, SIGKILL);
  // running reaps the program if it has already ended, so waitpid here only waits for one that is
  // still alive.
  if (running()) {
    kill(child_, SIGKILL);  // in case it had not yet made its group
    waitpid(child_, nullptr, 0);
  }
  for (int fd : {master_, slave_, input_, unread_}) {
    if (fd >= 0) close(fd);
  }
}

void ProgramSession::closeErrorReader() {
  if (unread_ >= 0) close(unread_);
  unread_ = -1;
}

// Reads through slave_, which the parent keeps open, so settings can be compared with
// settingsBefore even after the program has ended; with pipes slave_ is -1, tcgetattr fails and
// the result is all zeros.
termios ProgramSession::settingsNow() const {
  termios now{};
  tcgetattr(slave_, &now);
  return now;
}

void ProgramSession::type(std::string_view keys) {
  // With a terminal the keys go to the master, so the program reads them as typed input; with
  // pipes they go straight to its standard input. A short write throws.
  const int to = input_ >= 0 ? input_ : master_;
  if (write(to, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    throw std::runtime_error("typing failed");
  }
}

void ProgramSession::endInput() {
  // With a terminal input_ is already -1 here.
  close(input_);
  input_ = -1;
}

void ProgramSession::signal(int signal) {
  // Signals only the program's own PID, not its process group.
  kill(child_, signal);
}

void ProgramSession::resize(unsigned short columns) {
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  // Setting the size on the master makes the kernel send SIGWINCH to the terminal's foreground
  // process group.
  ioctl(master_, TIOCSWINSZ, &size);
}

void ProgramSession::collect(std::chrono::milliseconds wait) {
  // One poll and at most one 4096-byte read per call, so longer output needs repeated calls, which
  // drain and the wait loops make; errors and end of file append nothing.
  pollfd output{master_, POLLIN, 0};
  if (poll(&output, 1, static_cast<int>(wait.count())) <= 0) return;
  char buffer[4096];
  const ssize_t count = read(master_, buffer, sizeof buffer);
  if (count > 0) output_.append(buffer, static_cast<std::size_t>(count));
}

void ProgramSession::drain() {
  // Repeats zero-wait collects until one adds nothing, so everything already written is gathered
  // without blocking.
  std::size_t before = 0;
  do {
    before = output_.size();
    collect(std::chrono::milliseconds(0));
  } while (output_.size() != before);
}

bool ProgramSession::waitFor(const std::function<bool(const std::string&)>& done,
                             std::chrono::milliseconds patience) {
  // Each round tests `done` against everything collected so far, then waits up to 10 ms for more;
  // the deadline is only checked between rounds, so a round can run past it.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done(output_)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    collect(std::chrono::milliseconds(10));
  }
  return true;
}

bool ProgramSession::waitForText(std::string_view text, std::chrono::milliseconds patience) {
  return waitFor([text](const std::string& all) { return all.find(text) != std::string::npos; },
                 patience);
}

// status_ stays -1 until the one waitpid that reaps the child; after that the code is cached,
// since a reaped child cannot be waited for again. A death by signal maps to 128 plus its number,
// so SIGKILL gives 137.
bool ProgramSession::running() {
  if (status_ != -1) return false;
  int status = 0;
  if (waitpid(child_, &status, WNOHANG) != child_) return true;
  status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return false;
}

int ProgramSession::waitForExit(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (running()) {
    // -1 cannot be mistaken for an exit code, which is 0 to 255 or 128 plus a signal.
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    collect(std::chrono::milliseconds(10));
  }
  collect(std::chrono::milliseconds(50));  // what the program wrote last
  return status_;
}

// NameTaken and Failed are kept apart so that a block published by another program gets the
// explanatory kNameTaken message.
TestBlock::TestBlock(std::size_t size) {
  switch (sim_platform::createMapping(kBlockName, size, handle_)) {
    case sim_platform::CreateResult::Created:
      break;
    case sim_platform::CreateResult::NameTaken:
      throw std::runtime_error(kNameTaken);
    case sim_platform::CreateResult::Failed:
      throw std::runtime_error("cannot create the test block");
  }
  view_ = platform::mapView(handle_);
  // A block of size 0 may map to no address, so a null base is only an error for a nonzero size.
  if (view_.base == nullptr && size > 0) throw std::runtime_error("cannot map the test block");
}

TestBlock::~TestBlock() {
  if (view_.base != nullptr) platform::unmapView(view_);
  sim_platform::removeOwnMapping(kBlockName, handle_);
  platform::closeMapping(handle_);
}

std::vector<unsigned char> TestBlock::bytes() const {
  const auto* begin = static_cast<const unsigned char*>(view_.base);
  return {begin, begin + view_.size};
}

void TestBlock::resizeTo(std::size_t size) {
  // The handle is used as a descriptor, so this resizes the shared object itself without remapping
  // view_.
  if (ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0) {
    throw std::runtime_error("cannot resize the test block");
  }
}

void TestBlock::rewrite(const std::vector<unsigned char>& contents) {
  // pwrite at offset 0 extends the object when `contents` is longer, all in one call.
  if (pwrite(static_cast<int>(handle_), contents.data(), contents.size(), 0) !=
      static_cast<ssize_t>(contents.size())) {
    throw std::runtime_error("cannot rewrite the test block");
  }
}

OpenedBlock::OpenedBlock() {
  // Throws when nothing publishes the name; a view shorter than kWatchedBytes is unmapped and its
  // handle closed before throwing.
  const std::optional<platform::MappingHandle> handle = platform::openMapping(kBlockName);
  if (!handle) throw std::runtime_error("no block is published");
  handle_ = *handle;
  view_ = platform::mapView(handle_);
  if (view_.base == nullptr || view_.size < kWatchedBytes) {
    if (view_.base != nullptr) platform::unmapView(view_);
    platform::closeMapping(handle_);
    throw std::runtime_error("the published block cannot be used");
  }
}

OpenedBlock::~OpenedBlock() {
  platform::unmapView(view_);
  platform::closeMapping(handle_);
}

bool blockPublished() {
  // Opens and at once closes the name, so the answer holds only for this instant.
  const std::optional<platform::MappingHandle> handle = platform::openMapping(kBlockName);
  if (handle) platform::closeMapping(*handle);
  return handle.has_value();
}

bool sameSettings(const termios& a, const termios& b) {
  // Compares the four mode words and the control characters, but not the line speeds or any other
  // field.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A status line runs from a carriage return followed by "QRG:" to the next carriage return,
// without the leading one. For "\rQRG: 7\r\rQRG: 8" only "QRG: 7" is returned, because the second
// has no closing \r yet. Since `at` moves to the closing \r, that \r can also open the next line,
// so "\rQRG: 7\rQRG: 8\r" gives both.
std::vector<std::string> statusLines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while ((at = output.find("\rQRG:", at)) != std::string::npos) {
    const std::size_t end = output.find('\r', at + 1);
    if (end == std::string::npos) break;  // not complete yet
    lines.push_back(output.substr(at + 1, end - at - 1));
    at = end;
  }
  return lines;
}
