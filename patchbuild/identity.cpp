// [version] and [status]: read from the configuration file, put into the executable's resources
// and the patch data, and shown again by `show` in the file's own syntax.
#include "patchbuild/identity.h"

#include <iconv.h>
#include <ini.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "core/config_block.h"
#include "patchbuild/file_io.h"
#include "patchbuild/identity_version.h"
#include "patchbuild/ini_lines.h"
#include "patchbuild/options.h"
#include "patchbuild/pe_resources.h"

namespace patchbuild {
namespace {

// ApplyIdentity replaces this group and VersionFields describes it, so both must use the same
// number.
constexpr std::uint16_t kIconGroup = 110;
constexpr std::size_t kMaxVersionText = 255;  // UTF-16 units of one version string
constexpr std::uintmax_t kMaxIconFile = 4u << 20;
constexpr int kLineBuffer = 200;  // the library's line buffer (see config_ini.cpp)

// One known key and the Identity member that takes its value. The member pointer lets OnValue
// store every key through the same code, so a new key needs a row in the table; the texts that
// CheckValues and ApplyIdentity handle are listed there by hand.
struct Key {
  const char* section;
  const char* name;
  std::optional<std::string> Identity::*field;
};
constexpr Key kKeys[] = {
    {"version", "CompanyName", &Identity::company},
    {"version", "ProductName", &Identity::product},
    {"version", "FileDescription", &Identity::description},
    {"version", "FileVersion", &Identity::file_version},
    {"version", "ProductVersion", &Identity::product_version},
    {"version", "LegalCopyright", &Identity::copyright},
    {"version", "Icon", &Identity::icon_path},
    {"status", "TitleLine1", &Identity::title_line1},
    {"status", "TitleLine2", &Identity::title_line2},
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Values are plain UTF-8; \\ is a backslash and \xHH a printable ASCII character (\x3B for a ";"
// after a blank, \x20 for a blank at either end).
bool DecodeValue(std::string_view v, std::string* out, std::string* why) {
  std::string r;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Unsigned, because the bytes of a UTF-8 sequence are 0x80 and above and would pass for
    // control characters as negative values.
    const unsigned char c = static_cast<unsigned char>(v[i]);
    if (c < 0x20 || c == 0x7F) {
      *why = "control characters cannot be shown in a single line";
      return false;
    }
    if (c != '\\') {
      r += char(c);
      continue;
    }
    if (i + 1 < v.size() && v[i + 1] == '\\') {
      r += '\\';
      ++i;
      continue;
    }
    // Both digits must lie inside the value. For \x3B hi is 3 and lo is 11, giving 59, the
    // semicolon; a hi of -1 makes lo -1 too, so the test below needs only lo.
    const int hi = i + 3 < v.size() && v[i + 1] == 'x' ? HexDigit(v[i + 2]) : -1;
    const int lo = hi >= 0 ? HexDigit(v[i + 3]) : -1;
    if (lo < 0 || hi * 16 + lo < 0x20 || hi * 16 + lo > 0x7E) {
      *why = "only \\\\ and \\xHH for a printable ASCII character (20 to 7E) are escapes here";
      return false;
    }
    r += char(hi * 16 + lo);
    i += 3;
  }
  *out = std::move(r);
  return true;
}

// The inverse of DecodeValue for text without control characters. A backslash is doubled, and a
// semicolon or a blank at either end becomes \xHH, since an INI reader could take the one for a
// comment and trim the other: "a;b " gives "a\x3Bb\x20".
std::string ToIniSyntax(std::string_view s) {
  std::string o;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const bool edge = c == ' ' && (i == 0 || i + 1 == s.size());
    if (c == '\\') {
      o += "\\\\";
    } else if (c == ';' || edge || c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      o += hex;
    } else {
      o += char(c);
    }
  }
  return o;
}

struct ParseState : IniLines {
  std::string file_name;
  Identity* out = nullptr;
  std::map<std::string, int> set_on_line;
  std::string last;  // section/key of the last value, for continuation lines
  std::string error;
};

// Called by the INI library for each value line; 1 accepts the line and 0 reports an error. The
// library may go on after an error, so `fail` keeps the first message and ignores later ones.
int OnValue(void* user, const char* section, const char* name, const char* value) {
  auto* st = static_cast<ParseState*>(user);
  if (!IsIdentitySection(section)) return 1;  // [config] has its own reader
  auto fail = [&](const std::string& what) {
    if (st->error.empty()) st->error = st->file_name + ":" + std::to_string(st->line) + ": " + what;
    return 0;
  };
  const Key* key = nullptr;
  for (const Key& k : kKeys)
    if (std::strcmp(k.section, section) == 0 && std::strcmp(k.name, name) == 0) key = &k;
  if (!key) {
    std::string known;
    for (const Key& k : kKeys)
      if (std::strcmp(k.section, section) == 0)
        known += std::string(known.empty() ? "" : ", ") + k.name;
    return fail("unknown key \"" + std::string(name) + "\" in [" + section + "] (known: " + known +
                ")");
  }
  std::string text, why;
  if (!DecodeValue(value, &text, &why)) return fail(std::string(name) + ": " + why);
  const std::string id = std::string(section) + "/" + name;
  auto& dest = st->out->*(key->field);
  // A continuation line comes with the name of the value above it. It is decoded by itself, so an
  // escape cannot be split over two lines, and it is appended with nothing between: "Foo" and
  // "Bar" give "FooBar".
  if (st->line_continues && st->last == id && dest) {
    dest->append(text);
    return 1;
  }
  if (auto it = st->set_on_line.find(id); it != st->set_on_line.end())
    return fail(std::string(name) + " is given twice (first on line " + std::to_string(it->second) +
                ")");
  st->set_on_line[id] = st->line;
  st->last = id;
  dest = std::move(text);
  // Set by any key of the section, Icon included. A [version] header with no keys leaves it false,
  // and ApplyIdentity then copies the template as it is.
  if (std::strcmp(section, "version") == 0) st->out->has_version = true;
  return 1;
}

// The checks that need the whole value (continuation lines included).
bool CheckValues(Identity* id, const std::string& ini_path, std::string* err) {
  auto where = [&](const char* key) { return ini_path + ": " + key + ": "; };
  // The title lines are not in this list because their limit is in bytes of the ANSI code page,
  // which IdentityMetadata checks after converting them.
  const std::pair<const char*, std::optional<std::string>*> texts[] = {
      {"CompanyName", &id->company},
      {"ProductName", &id->product},
      {"FileDescription", &id->description},
      {"FileVersion", &id->file_version},
      {"ProductVersion", &id->product_version},
      {"LegalCopyright", &id->copyright}};
  for (auto [key, value] : texts) {
    if (!*value) continue;
    std::u16string wide;
    if (!version::Utf8ToUtf16(**value, &wide)) {
      *err = where(key) + "is not UTF-8";
      return false;
    }
    // Counted in UTF-16 units, so a character outside the basic plane counts as two.
    if (wide.size() > kMaxVersionText) {
      *err = where(key) + "is longer than " + std::to_string(kMaxVersionText) + " characters";
      return false;
    }
  }
  std::uint64_t v = 0;
  for (auto [key, value] : {std::pair("FileVersion", &id->file_version),
                            std::pair("ProductVersion", &id->product_version)}) {
    if (*value && !version::ParseVersionNumber(**value, &v)) {
      *err = where(key) + "\"" + **value +
             "\" is not a version: one to four numbers 0 to 65535 with dots between, like 2.4.0.0";
      return false;
    }
  }
  if (id->icon_path) {
    if (id->icon_path->empty()) {
      *err = where("Icon") + "name a .ico file";
      return false;
    }
    std::filesystem::path p(*id->icon_path);
    // A relative icon path counts from the configuration file's folder: "cfg/app.ini" with
    // "art/app.ico" gives "cfg/art/app.ico". Standard input has no such folder, so the path then
    // stays relative to the current one.
    if (p.is_relative() && ini_path != "-") p = std::filesystem::path(ini_path).parent_path() / p;
    id->icon_path = p.string();
    std::error_code ec;
    const auto size = std::filesystem::file_size(p, ec);
    // On an error file_size returns the largest possible value, so ec is looked at first; a
    // missing file then falls through to ReadFile, which reports the reason.
    if (!ec && size > kMaxIconFile) {
      *err = p.string() + ": an icon file of more than 4 MiB is not a product icon";
      return false;
    }
    std::string bytes;
    if (!ReadFile(p.string(), &bytes, err)) return false;
    if (!icon::ReadIcoFile(AsBytes(bytes), p.string(), &id->icon_images, err)) return false;
  }
  return true;
}

// Converts to UTF-8 for display and has no error result: with a code page that iconv does not
// know, the bytes come back unchanged, and a byte that cannot be converted becomes "?".
std::string FromCodepage(std::string_view bytes, int codepage) {
  const std::string name = "CP" + std::to_string(codepage);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(bytes);
  std::string out;
  char* src = const_cast<char*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    char buf[512];
    char* dst = buf;
    std::size_t room = sizeof buf;
    const std::size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, std::size_t(dst - buf));
    // E2BIG only means that buf is full; its content is saved above and the next pass goes on from
    // there. On other errors one input byte is skipped, so that the loop moves on and ends.
    if (r == std::size_t(-1) && errno != E2BIG) {
      out += '?';  // a byte the code page has no character for
      ++src;
      --left;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

bool IsIdentitySection(std::string_view section) {
  return section == "version" || section == "status";
}

bool ParseIdentity(std::string_view ini, const std::string& ini_path, Identity* out,
                   std::string* err) {
  ParseState st;
  st.text = ini;
  st.file_name = ini_path;
  Identity result;
  st.out = &result;
  // Both pointers reach their callbacks as void*, which loses the type. The reader is therefore
  // handed the IniLines part explicitly, while OnValue casts its pointer back to ParseState.
  const int r = ini_parse_stream(ReadIniLine, static_cast<IniLines*>(&st), OnValue, &st);
  if (st.too_long) {
    *err = ini_path + ":" + std::to_string(st.line) + ": line is longer than " +
           std::to_string(kLineBuffer - 2) + " bytes";
    return false;
  }
  // The library also returns a line number when OnValue has refused a value, so the message from
  // OnValue is looked at first. A number without a message means a line that is not valid INI
  // syntax.
  if (!st.error.empty()) {
    *err = st.error;
    return false;
  }
  if (r != 0) {
    *err = ini_path + ":" + std::to_string(r) + ": not a section, a comment or a name = value line";
    return false;
  }
  if (!CheckValues(&result, ini_path, err)) return false;
  *out = std::move(result);
  return true;
}

// Reads the template's resources into a table, edits the version block and the icon group there,
// and has ReplaceResources build the new executable from it. The existing version block is parsed
// first, so that strings the configuration does not name are kept.
bool ApplyIdentity(const Identity& id, std::span<const std::uint8_t> templ,
                   const std::string& templ_name, const std::string& output_path,
                   std::vector<std::uint8_t>* out, std::string* err) {
  if (!id.has_version) {
    out->assign(templ.begin(), templ.end());
    return true;
  }
  pe::ResourceTable table;
  if (!pe::ReadResources(templ, templ_name, &table, err)) return false;
  const auto type = pe::ResourceKey::Id(pe::kTypeVersion), name = pe::ResourceKey::Id(1);
  version::Block vi = version::MakeEmpty();
  if (const pe::Resource* r = table.Find(type, name)) {
    std::string why;
    if (!version::Parse(r->data, &vi, &why)) {
      *err = templ_name + ": " + why;
      return false;
    }
  } else {
    table.items.push_back(pe::Resource{type, name, 0x409, 0, {}});
  }
  auto set = [&](const char16_t* key, const std::optional<std::string>& v) {
    std::u16string wide;
    if (v && version::Utf8ToUtf16(*v, &wide)) version::SetString(&vi, key, wide);
  };
  set(u"CompanyName", id.company);
  set(u"ProductName", id.product);
  set(u"FileDescription", id.description);
  set(u"FileVersion", id.file_version);
  set(u"ProductVersion", id.product_version);
  set(u"LegalCopyright", id.copyright);
  // A version resource holds each version twice, as text and as fixed binary numbers, so a given
  // version must go into both.
  std::uint64_t v = 0;
  if (id.file_version && version::ParseVersionNumber(*id.file_version, &v))
    version::SetFixedVersion(&vi, false, v);
  if (id.product_version && version::ParseVersionNumber(*id.product_version, &v))
    version::SetFixedVersion(&vi, true, v);
  const std::string file = std::filesystem::path(output_path).filename().string();
  std::u16string wide_file;
  if (!version::Utf8ToUtf16(file, &wide_file) || wide_file.size() > kMaxVersionText) {
    *err = output_path + ": the file name is not UTF-8 or too long for the version resource";
    return false;
  }
  version::SetString(&vi, u"OriginalFilename", wide_file);
  version::SetString(&vi, u"InternalName", wide_file);
  // Looked up again because push_back above may have moved the items. The entry exists on both
  // paths by now, so the result is not tested for null.
  table.Find(type, name)->data = version::Serialize(vi);
  if (!id.icon_images.empty() && !icon::ReplaceIconGroup(&table, kIconGroup, id.icon_images, err)) {
    *err = templ_name + ": " + *err;
    return false;
  }
  return pe::ReplaceResources(templ, templ_name, table, out, err);
}

// Converts the title lines with `ansi` and applies the limit to the converted bytes: "é" is two
// bytes in UTF-8 but one in code page 1252. A line that is not given stays unset in `out`.
bool IdentityMetadata(const Identity& id, OemConverter& ansi, velmora::patch::Metadata* out,
                      std::string* err) {
  velmora::patch::Metadata m;
  for (auto [key, from, to] : {std::tuple("TitleLine1", &id.title_line1, &m.title_line1),
                               std::tuple("TitleLine2", &id.title_line2, &m.title_line2)}) {
    if (!*from) continue;
    std::string bytes, why;
    if (!ansi.Convert(**from, &bytes, &why)) {
      *err = std::string("[status] ") + key + ": " + why;
      return false;
    }
    if (bytes.size() > velmora::patch::kMaxTitleLineBytes) {
      *err = std::string("[status] ") + key + " is longer than " +
             std::to_string(velmora::patch::kMaxTitleLineBytes) +
             " bytes in the ANSI code page; the status box shows one short line";
      return false;
    }
    *to = std::move(bytes);
  }
  *out = std::move(m);
  return true;
}

bool CheckTitleLinesSent(const velmora::patch::Metadata& m, std::span<const std::uint8_t> filled,
                         std::string* err) {
  if (m.empty()) return true;
  velmora::SlotTexts texts;
  std::string why;
  const auto at = velmora::FindConfigBlock(filled);
  if (!at || !velmora::ReadConfigBlock(filled.subspan(*at), &texts, &why)) {
    *err =
        "the filled template has no readable configuration block" + (why.empty() ? "" : ": " + why);
    return false;
  }
  // The slots hold option letters, so a plain search finds an m among others; upper and lower case
  // both count.
  auto has_m = [&](const char* slot) {
    const std::string& s = texts[velmora::SlotIndex(slot)];
    return s.find_first_of("mM") != std::string::npos;
  };
  if (has_m("OptionsOn") || has_m("OptionsNotPassed")) return true;
  *err =
      "[status] gives title lines, but the updater would tell the engine not to send them "
      "(\"/nom\"): add m to OptionsOn in [config]";
  return false;
}

// Collects the fields in the order in which they are printed. An empty result means failure, with
// the reason in `note`; otherwise every key is present, and a string that the resource lacks has
// an empty value.
IdentityFields VersionFields(std::span<const std::uint8_t> exe, std::string* note) {
  pe::ResourceTable table;
  std::string why;
  if (!pe::ReadResources(exe, "the executable", &table, &why)) {
    *note = why;
    return {};
  }
  const pe::Resource* r = table.Find(pe::ResourceKey::Id(pe::kTypeVersion), pe::ResourceKey::Id(1));
  version::Block vi;
  if (!r) {
    *note = "the executable has no version resource";
    return {};
  }
  if (!version::Parse(r->data, &vi, &why)) {
    *note = "the executable's " + why;
    return {};
  }
  IdentityFields f;
  auto str = [&](const char* key, const char16_t* wkey) {
    const auto s = version::GetString(vi, wkey);
    f.emplace_back(key, s ? version::Utf16ToUtf8(*s) : "");
  };
  str("CompanyName", u"CompanyName");
  str("ProductName", u"ProductName");
  str("FileDescription", u"FileDescription");
  // One pass for FileVersion and one for ProductVersion. A text like "2.4 beta" is not a version
  // number, so the fixed numbers are shown in its place.
  for (bool product : {false, true}) {
    const char16_t* wkey = product ? u"ProductVersion" : u"FileVersion";
    const auto s = version::GetString(vi, wkey);
    std::string text = s ? version::Utf16ToUtf8(*s) : "";
    std::uint64_t v = 0;
    // What fill would read back: the text when it is a version number, else the fixed numbers.
    if (!version::ParseVersionNumber(text, &v))
      text = version::FormatVersionNumber(version::GetFixedVersion(vi, product));
    f.emplace_back(product ? "ProductVersion" : "FileVersion", text);
  }
  str("LegalCopyright", u"LegalCopyright");
  str("OriginalFilename", u"OriginalFilename");
  str("InternalName", u"InternalName");
  f.emplace_back("IconSizes", icon::DescribeIconGroup(table, kIconGroup));
  return f;
}

// Reads the title lines back from the patch data and turns them from the ANSI code page into
// UTF-8. Unlike in VersionFields, an empty result may simply mean that no title was set; `note`
// tells which case it is.
IdentityFields StatusFields(std::span<const std::uint8_t> data, int ansi_codepage,
                            std::string* note) {
  velmora::patch::PatchInfo info;
  velmora::patch::Error perr;
  if (!velmora::patch::InspectPatch(data, &info, &perr)) {
    *note = "the patch data cannot be read: " + perr.message;
    return {};
  }
  IdentityFields f;
  if (info.metadata.title_line1)
    f.emplace_back("TitleLine1", FromCodepage(*info.metadata.title_line1, ansi_codepage));
  if (info.metadata.title_line2)
    f.emplace_back("TitleLine2", FromCodepage(*info.metadata.title_line2, ansi_codepage));
  if (f.empty()) *note = "none in the patch data: the engine shows its own title texts";
  return f;
}

void PrintIdentity(std::span<const std::uint8_t> exe, std::span<const std::uint8_t> data,
                   int ansi_codepage, std::FILE* out) {
  std::string note;
  const IdentityFields version = VersionFields(exe, &note);
  std::fprintf(out, "\n[version]\n");
  if (version.empty()) std::fprintf(out, "; %s\n", note.c_str());
  for (const auto& [key, value] : version) {
    // OnValue has no such keys in its table and would refuse them, so they are printed as comments
    // to let the output be read back.
    if (key == "OriginalFilename" || key == "InternalName")
      std::fprintf(out, "; %s: %s (fill and make set it to the output's name)\n", key.c_str(),
                   value.c_str());
    else if (key == "IconSizes")
      std::fprintf(out, "; Icon: icon %u in %s (give Icon = FILE.ico to replace it)\n", kIconGroup,
                   value.empty() ? "no size" : value.c_str());
    else
      std::fprintf(out, "%s = %s\n", key.c_str(), ToIniSyntax(value).c_str());
  }
  // Otherwise a message about the version resource would be printed again under [status].
  note.clear();
  const IdentityFields status = StatusFields(data, ansi_codepage, &note);
  std::fprintf(out,
               "\n[status]\n; the status box's title lines, from the patch data (ANSI code "
               "page %d)\n",
               ansi_codepage);
  if (!note.empty()) std::fprintf(out, "; %s\n", note.c_str());
  for (const auto& [key, value] : status)
    std::fprintf(out, "%s = %s\n", key.c_str(), ToIniSyntax(value).c_str());
}

bool ReadConfiguration(const std::string& path, OemConverter& oem, Configuration* out,
                       std::string* err) {
  *out = Configuration{};
  if (path.empty()) return true;
  std::string ini;
  // One text serves both parsers. The chain stops at the first failure, with its message in `err`;
  // `out` may already hold the [config] texts by then and must not be used.
  return ReadFile(path, &ini, err) &&
         ParseConfigText(ini, path, oem, &out->texts, err, &out->warnings) &&
         ParseIdentity(ini, path, &out->identity, err);
}

}  // namespace patchbuild
