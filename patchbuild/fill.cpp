/*
 * Turns an updater template into a finished patch executable in two steps. FillTemplate checks the
 * template and works on a copy, so the caller's bytes stay as they were and `filled` is set only
 * on success. WritePatchExecutable then sends that copy, the payload parts and the trailer through
 * an OutputFile; the overload with a path opens its own and hands it to the other, which commits.
 */
#include "patchbuild/fill.h"

#include "core/config_block.h"
#include "core/trailer.h"
#include "patchbuild/file_io.h"

namespace patchbuild {

bool FillTemplate(std::span<const std::uint8_t> templ, const std::string& template_name,
                  const ConfigTexts& config, std::vector<std::uint8_t>* filled, std::string* err) {
  if (templ.size() < 2 || templ[0] != 'M' || templ[1] != 'Z') {
    *err = template_name +
           ": not a Windows program (no MZ header); give the updater template with --template";
    return false;
  }
  if (templ.size() >= 0xFFFFFFFFu) {
    *err = template_name + ": too large for a patch trailer's 32-bit offset";
    return false;
  }
  const auto at = velmora::FindConfigBlock(templ);
  if (!at) {
    *err = template_name +
           ": no configuration block (marker not found); not an updater template: give one with "
           "--template";
    return false;
  }
  velmora::PatchDataSpan existing;
  std::string ignored;
  if (velmora::FindPatchData(templ, &existing, &ignored)) {
    *err = template_name + ": already carries patch data; fill a fresh template";
    return false;
  }
  velmora::SlotTexts texts;
  std::string why;
  // The template's own texts are read first because WriteConfigBlock gets the full set of slots:
  // one that `config` leaves unset keeps its text.
  if (!velmora::ReadConfigBlock(templ.subspan(*at), &texts, &why)) {
    *err = template_name + ": " + why;
    return false;
  }
  for (int i = 0; i < velmora::kSlotCount; ++i)
    if (config[i]) texts[i] = *config[i];
  std::vector<std::uint8_t> copy(templ.begin(), templ.end());
  if (!velmora::WriteConfigBlock(std::span(copy).subspan(*at), texts, &why)) {
    *err = why + (why.find(" more than ") != std::string::npos ? "; shorten the texts" : "");
    return false;
  }
  *filled = std::move(copy);
  return true;
}

bool WritePatchExecutable(const std::vector<std::uint8_t>& filled,
                          std::span<const std::span<const std::uint8_t>> payload,
                          const std::string& out_path, std::string* err) {
  OutputFile out;
  return out.Open(out_path, err) && WritePatchExecutable(filled, payload, &out, err);
}

bool WritePatchExecutable(const std::vector<std::uint8_t>& filled,
                          std::span<const std::span<const std::uint8_t>> payload, OutputFile* out,
                          std::string* err) {
  if (!out->Write(filled, err)) return false;
  for (const auto& part : payload)
    if (!out->Write(part, err)) return false;
  // The payload starts right behind `filled`, so its size is the offset: 4096 filled bytes put the
  // first payload byte at 4096.
  const auto trailer = velmora::MakeTrailer(static_cast<std::uint32_t>(filled.size()));
  return out->Write(trailer, err) && out->Commit(err);
}

}  // namespace patchbuild
