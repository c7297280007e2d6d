// The scripted engine: a stand-in patch engine for tests. It finds the executable named on its
// command line (with "/z"), takes the patch data in front of that file's trailer as a script and
// plays it: it sends the engine messages the script names, logs every answer, and returns the
// result the script asks for. Its log is what Windows-side tests read back.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_args.h"
#include "core/trailer.h"

namespace {
using Callback = char*(WINAPI*)(std::int32_t id, void* payload);

// Results of the engine's own failures, outside anything a script returns on purpose.
constexpr std::int32_t kNoScript = -2;   // no "/z" file, or no trailer in it
constexpr std::int32_t kBadScript = -1;  // a script line that cannot be read

// Keeps any text on one log line of printable ASCII. The loop variable is unsigned so that a byte
// such as 0x92 prints as \x92 and not as a sign-extended number.
std::string Escape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (c >= 0x20 && c <= 0x7E) {
          out += static_cast<char>(c);
        } else {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        }
    }
  }
  return out;
}

// Gives -1 for a character that is no hex digit; SplitLine tests for that before it uses the
// value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A script line split into words; a word in double quotes takes the escapes of the log format.
bool SplitLine(std::string_view line, std::vector<std::string>* words) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    std::string word;
    // Only a quote at the start of a word opens a quoted one. Inside a bare word quotes and
    // backslashes are ordinary characters, so C:\tmp needs no escaping there.
    if (line[i] != '"') {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
      words->push_back(word);
      continue;
    }
    ++i;
    for (;;) {
      if (i >= line.size()) return false;  // no closing quote
      const char c = line[i++];
      if (c == '"') break;
      if (c != '\\') {
        word += c;
        continue;
      }
      if (i >= line.size()) return false;
      const char e = line[i++];
      switch (e) {
        case 'n':
          word += '\n';
          break;
        case 'r':
          word += '\r';
          break;
        case 't':
          word += '\t';
          break;
        case '\\':
          word += '\\';
          break;
        case '"':
          word += '"';
          break;
        case 'x': {
          // Exactly two digits belong to the escape, so \x41B reads as "A" followed by "B". The
          // bounds test must come before the digits are looked at.
          if (i + 1 >= line.size() || HexValue(line[i]) < 0 || HexValue(line[i + 1]) < 0)
            return false;
          word += static_cast<char>(HexValue(line[i]) * 16 + HexValue(line[i + 1]));
          i += 2;
          break;
        }
        default:
          return false;
      }
    }
    // Pushed even when empty: "" is the way to give a command an empty text.
    words->push_back(word);
  }
  return true;
}

// Base 0 accepts 0x10 as 16 and 010 as 8. The whole word must be used up, so 12a fails. The empty
// word needs its own test, since strtoll would stop at once on the final NUL and it would pass as
// 0.
bool ToInt(const std::string& s, long long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  *out = std::strtoll(s.c_str(), &end, 0);
  return end && *end == '\0';
}

// Plays one script: Play cuts it into lines, Step carries out one command, and Send passes a
// message to the callback. A null answer ends the script. The object owns the log file, which
// exists only once a "log" command has opened it.
class Player {
 public:
  Player(std::string command_line, Callback callback, std::int32_t wait)
      : command_line_(std::move(command_line)), callback_(callback), wait_(wait) {}
  ~Player() {
    if (log_) std::fclose(log_);
  }

  std::int32_t Play(const std::string& script) {
    std::size_t start = 0;
    int line_number = 0;
    // With no further newline `end` is the script's size and `start` moves one past it, which ends
    // the loop: "a\nb" gives starts 0, 2 and then 4. A final newline yields one more empty line,
    // which is skipped.
    while (start <= script.size()) {
      std::size_t end = script.find('\n', start);
      if (end == std::string::npos) end = script.size();
      std::string_view line(script.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Counted before blank lines and comments are skipped, so the number in an error entry
      // matches the line in the script.
      ++line_number;
      start = end + 1;
      std::size_t first = line.find_first_not_of(" \t");
      if (first == std::string_view::npos || line[first] == '#') continue;
      bool ended = false;
      std::int32_t result = 0;
      if (!Step(line, &ended, &result)) {
        Log("error " + std::to_string(line_number) + " \"" + Escape(line) + "\"");
        return Finish(kBadScript);
      }
      if (ended) return Finish(result);
    }
    // A script that runs out without "return" succeeds with 0.
    return Finish(0);
  }

 private:
  void Log(const std::string& line) {
    // Whatever happens before the "log" command, or after its file failed to open, is dropped
    // silently.
    if (!log_) return;
    std::fputs(line.c_str(), log_);
    std::fputc('\n', log_);
    // Flushed line by line, so the log can be read while the engine still runs and keeps its
    // entries if the process is killed.
    std::fflush(log_);
  }

  std::int32_t Finish(std::int32_t result) {
    Log("result " + std::to_string(result));
    return result;
  }

  // Sends one message; false when the answer was null (the engine must stop).
  bool Send(std::int32_t id, void* payload, std::vector<char>* text_payload,
            const std::string& text_before) {
    char* answer = callback_(id, payload);
    const std::string sid = std::to_string(id);
    if (!answer) {
      Log("answer " + sid + " null");
    } else {
      Log("answer " + sid + " \"" + Escape(answer) + "\"");
    }
    // The callback may write its reply into the text it was given, so the buffer is compared with
    // what was sent and logged only when it differs.
    if (text_payload) {
      const std::string after(text_payload->data());
      if (after != text_before) Log("payload " + sid + " \"" + Escape(after) + "\"");
    }
    if (!answer) Log("stopped");
    return answer != nullptr;
  }

  // One command; `ended` with `result` when the script ends here.
  bool Step(std::string_view line, bool* ended, std::int32_t* result) {
    std::vector<std::string> w;
    if (!SplitLine(line, &w) || w.empty()) return false;
    long long a = 0, b = 0;
    const std::string& cmd = w[0];
    if (cmd == "log" && w.size() == 2) {
      // A second "log" closes the first file and starts another. Binary mode keeps the line ends
      // as plain '\n'.
      if (log_) std::fclose(log_);
      log_ = std::fopen(w[1].c_str(), "wb");
      Log("cmdline \"" + Escape(command_line_) + "\"");
      Log("wait " + std::to_string(wait_));
      return true;
    }
    if (cmd == "send" && w.size() >= 2 && ToInt(w[1], &a)) {
      const auto id = static_cast<std::int32_t>(a);
      bool go_on = false;
      if (w.size() == 2) {
        go_on = Send(id, nullptr, nullptr, {});
      } else if (w[2] == "text" && w.size() == 4) {
        // A writable copy with room for the text and its NUL and nothing more: the callback can
        // change it in place but must not lengthen it.
        std::vector<char> buffer(w[3].begin(), w[3].end());
        buffer.push_back('\0');
        go_on = Send(id, buffer.data(), &buffer, w[3]);
      } else if (w[2] == "int" && w.size() == 4 && ToInt(w[3], &b)) {
        std::int32_t value = static_cast<std::int32_t>(b);
        go_on = Send(id, &value, nullptr, {});
      } else if (w[2] == "pair" && w.size() == 5) {
        std::vector<char> first(w[3].begin(), w[3].end()), second(w[4].begin(), w[4].end());
        first.push_back('\0');
        second.push_back('\0');
        // "pair" sends an array of two pointers, while "texts" below sends both texts in one
        // block: "ab" and "c" become a, b, NUL, c, NUL.
        char* texts[2] = {first.data(), second.data()};
        go_on = Send(id, texts, nullptr, {});
      } else if (w[2] == "texts" && w.size() == 5) {
        std::vector<char> both(w[3].begin(), w[3].end());
        both.push_back('\0');
        both.insert(both.end(), w[4].begin(), w[4].end());
        both.push_back('\0');
        go_on = Send(id, both.data(), nullptr, {});
      } else {
        return false;
      }
      // The line itself was valid, so Step still returns true; the ending travels through `ended`
      // and `result`.
      if (!go_on) Stop(ended, result);
      return true;
    }
    if (cmd == "poll" && w.size() == 2 && ToInt(w[1], &a)) {
      // A count of zero or less sends nothing.
      for (long long i = 0; i < a; ++i) {
        if (!Send(21, nullptr, nullptr, {})) {
          Stop(ended, result);
          break;
        }
      }
      return true;
    }
    if (cmd == "sleep" && w.size() == 2 && ToInt(w[1], &a)) {
      Sleep(static_cast<DWORD>(a));
      return true;
    }
    if (cmd == "until-file" && w.size() == 3 && ToInt(w[2], &a)) {
      const DWORD begin = GetTickCount();
      // Running out of time is no error: the script goes on either way. The unsigned difference
      // stays right when the tick count wraps, as from 0xFFFFFFF0 to 0x10, which is 32 ms.
      while (GetFileAttributesA(w[1].c_str()) == INVALID_FILE_ATTRIBUTES &&
             GetTickCount() - begin < static_cast<DWORD>(a)) {
        if (!Send(21, nullptr, nullptr, {})) {
          Stop(ended, result);
          return true;
        }
        Sleep(20);
      }
      return true;
    }
    if (cmd == "on-null" && w.size() == 2 && ToInt(w[1], &a)) {
      // Takes effect for later null answers, so it has to stand before the "send" or "poll" it is
      // meant for.
      on_null_ = static_cast<std::int32_t>(a);
      return true;
    }
    if (cmd == "return" && w.size() == 2 && ToInt(w[1], &a)) {
      *ended = true;
      *result = static_cast<std::int32_t>(a);
      return true;
    }
    // Unknown commands and wrong word counts end here; Play logs the line and returns kBadScript.
    return false;
  }

  void Stop(bool* ended, std::int32_t* result) {
    *ended = true;
    *result = on_null_;
  }

  std::string command_line_;
  Callback callback_;
  std::int32_t wait_;
  std::FILE* log_ = nullptr;
  // The result after a null answer until "on-null" sets another.
  std::int32_t on_null_ = 1;
};

// The script: the patch data of the file named with "/z" on the command line.
bool ReadScript(const std::string& command_line, std::string* script) {
  const auto parts = velmora::SplitEngineCommandLine(command_line);
  bool z = false;
  std::string file;
  for (const auto& part : parts) {
    if (velmora::IsSwitch(part)) {
      const auto s = velmora::ParseSwitch(part.text);
      // A negated z does not count, but neither does it cancel a plain one given elsewhere on the
      // line.
      if (s.letter == 'z' && !s.negated) z = true;
      continue;
    }
    std::string ansi = part.text;
    // The command line is taken as OEM text, while the file functions below expect ANSI. The
    // conversion works in place because the length stays the same.
    if (!ansi.empty()) OemToCharBuffA(ansi.data(), ansi.data(), static_cast<DWORD>(ansi.size()));
    const DWORD attributes = GetFileAttributesA(ansi.c_str());
    // The first part that names an existing file wins; directories and other words are passed
    // over.
    if (file.empty() && attributes != INVALID_FILE_ATTRIBUTES &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      file = ansi;
  }
  if (!z || file.empty()) return false;
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  velmora::PatchDataSpan span;
  std::string err;
  if (!velmora::FindPatchData(bytes, &span, &err)) return false;
  // The span is half-open: the byte at data_end is no longer part of the script.
  script->assign(bytes.begin() + static_cast<std::ptrdiff_t>(span.data_begin),
                 bytes.begin() + static_cast<std::ptrdiff_t>(span.data_end));
  return true;
}
}  // namespace

extern "C" std::int32_t WINAPI VelmoraApply32(const char* command_line, Callback callback,
                                              std::int32_t wait) {
  try {
    if (!callback) return kNoScript;
    // A null command line is treated as empty, which names no file and so gives kNoScript.
    const std::string line = command_line ? command_line : "";
    std::string script;
    if (!ReadScript(line, &script)) return kNoScript;
    Player player(line, callback, wait);
    return player.Play(script);
  } catch (...) {
    // No C++ exception may leave through this exported function. The player is destroyed on the
    // way here, so its log is closed.
    return kBadScript;
  }
}
