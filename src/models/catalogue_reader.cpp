// The strict reader of the catalogue reply, on nlohmann's SAX interface so that duplicate keys,
// null and out-of-range numbers can be seen (a document tree would hide them) and unknown values
// are skipped without being built.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/catalogue.h"

namespace quillow {
namespace {

using json = nlohmann::json;

// What a value position of the reply holds.
enum class Slot { flag, text, u8, u64, manifest, model, file, model_list, file_list, text_list };

struct Field {
  const char* key;
  Slot slot;
  bool required;
};

// The declared fields of each record, in declared (and positional) order.
constexpr Field kManifestFields[] = {{"ok", Slot::flag, true}, {"models", Slot::model_list, false}};
constexpr Field kModelFields[] = {{"name", Slot::text, true},
                                  {"title", Slot::text, true},
                                  {"scale", Slot::u8, false},
                                  {"total_size", Slot::u64, false},
                                  {"files", Slot::file_list, true}};
constexpr Field kFileFields[] = {{"file", Slot::text, true},
                                 {"urls", Slot::text_list, false},
                                 {"url", Slot::text, false},
                                 {"size", Slot::u64, false},
                                 {"sha256", Slot::text, false}};

struct FieldTable {
  const Field* fields;
  std::size_t count;
};

FieldTable fields_of(Slot record) {
  switch (record) {
    case Slot::manifest: return {kManifestFields, std::size(kManifestFields)};
    case Slot::model: return {kModelFields, std::size(kModelFields)};
    default: return {kFileFields, std::size(kFileFields)};
  }
}

Slot element_of(Slot list) {
  switch (list) {
    case Slot::model_list: return Slot::model;
    case Slot::file_list: return Slot::file;
    default: return Slot::text;
  }
}

bool is_record(Slot s) { return s == Slot::manifest || s == Slot::model || s == Slot::file; }
bool is_list(Slot s) { return s == Slot::model_list || s == Slot::file_list || s == Slot::text_list; }

// One open container of the reply.
struct Frame {
  enum class Kind { record_object, record_array, list, skip } kind;
  Slot slot;                   // the record or list type (unused for skip)
  unsigned seen = 0;           // record_object: declared keys met so far
  int pending = -1;            // record_object: field of the key just read; -1 none, -2 unknown key
  std::size_t position = 0;    // record_array: index of the next field
  std::size_t skip_depth = 0;  // skip: containers open inside the skipped value
};

constexpr int kUnknownKey = -2;

// Values the SAX events carry, reduced to what the slots tell apart.
enum class Kind { null, flag, negative, unsigned_int, fractional, text, object, array };

class Reader final : public nlohmann::json_sax<json> {
 public:
  ManifestResp result;
  std::string fault;

  bool null() override { return value(Kind::null); }
  bool boolean(bool v) override {
    flag_ = v;
    return value(Kind::flag);
  }
  bool number_integer(number_integer_t v) override {
    if (v >= 0) {
      number_ = static_cast<std::uint64_t>(v);
      return value(Kind::unsigned_int);
    }
    return value(Kind::negative);
  }
  bool number_unsigned(number_unsigned_t v) override {
    number_ = v;
    return value(Kind::unsigned_int);
  }
  bool number_float(number_float_t, const string_t&) override { return value(Kind::fractional); }
  bool string(string_t& v) override {
    text_ = &v;
    return value(Kind::text);
  }
  bool binary(binary_t&) override { return reject("binary value"); }
  bool start_object(std::size_t) override { return value(Kind::object); }
  bool start_array(std::size_t) override { return value(Kind::array); }

  bool key(string_t& k) override {
    Frame& top = stack_.back();
    if (top.kind == Frame::Kind::skip) return true;
    const FieldTable table = fields_of(top.slot);
    for (std::size_t i = 0; i < table.count; ++i) {
      if (k == table.fields[i].key) {
        if (top.seen & (1u << i)) return reject("duplicate key \"" + k + "\"");
        top.seen |= 1u << i;
        top.pending = static_cast<int>(i);
        return true;
      }
    }
    top.pending = kUnknownKey;
    return true;
  }

  bool end_object() override { return end_container(); }
  bool end_array() override { return end_container(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return reject(ex.what());
  }

 private:
  std::vector<Frame> stack_;
  bool started_ = false;
  bool flag_ = false;
  std::uint64_t number_ = 0;
  string_t* text_ = nullptr;

  bool reject(std::string why) {
    if (fault.empty()) fault = std::move(why);
    return false;
  }

  // Works out which slot the value at hand fills, then stores it there.
  bool value(Kind kind) {
    if (!started_) {
      started_ = true;
      return fill(Slot::manifest, kind, -1);
    }
    Frame& top = stack_.back();
    switch (top.kind) {
      case Frame::Kind::skip:
        if (kind == Kind::object || kind == Kind::array) ++top.skip_depth;
        return true;
      case Frame::Kind::list:
        return fill(element_of(top.slot), kind, -1);
      case Frame::Kind::record_array: {
        const FieldTable table = fields_of(top.slot);
        if (top.position >= table.count) return reject("too many elements in a positional record");
        const int field = static_cast<int>(top.position++);
        return fill(table.fields[field].slot, kind, field);
      }
      case Frame::Kind::record_object: {
        const int field = top.pending;
        top.pending = -1;
        if (field == kUnknownKey) {
          if (kind == Kind::object || kind == Kind::array) stack_.push_back({Frame::Kind::skip, Slot::flag, 0, -1, 0, 1});
          return true;
        }
        return fill(fields_of(top.slot).fields[field].slot, kind, field);
      }
    }
    return reject("unexpected value");
  }

  // The record whose field `field` of the top frame is being filled.
  ModelFile& current_file() { return result.models.back().files.back(); }
  ModelInfo& current_model() { return result.models.back(); }

  bool fill(Slot slot, Kind kind, int field) {
    if (kind == Kind::null) return reject("null value");
    if (is_record(slot)) {
      if (kind != Kind::object && kind != Kind::array) return reject("a record is neither an object nor an array");
      if (slot == Slot::model) result.models.emplace_back();
      if (slot == Slot::file) current_model().files.emplace_back();
      stack_.push_back({kind == Kind::object ? Frame::Kind::record_object : Frame::Kind::record_array, slot});
      return true;
    }
    if (is_list(slot)) {
      if (kind != Kind::array) return reject("a list is not an array");
      stack_.push_back({Frame::Kind::list, slot});
      return true;
    }
    switch (slot) {
      case Slot::flag:
        if (kind != Kind::flag) return reject("expected a boolean");
        break;
      case Slot::text:
        if (kind != Kind::text) return reject("expected a string");
        break;
      case Slot::u8:
        if (kind != Kind::unsigned_int || number_ > 255) return reject("expected an integer from 0 to 255");
        break;
      case Slot::u64:
        if (kind != Kind::unsigned_int) return reject("expected an unsigned 64-bit integer");
        break;
      default:
        return reject("unexpected slot");
    }
    store(field);
    return true;
  }

  // Stores a scalar into field `field` of the record on top (or a list element when -1).
  void store(int field) {
    const Frame& top = stack_.back();
    if (field < 0) {  // the only list of scalars is a file's sources
      current_file().urls.push_back(std::move(*text_));
      return;
    }
    switch (top.slot) {
      case Slot::manifest:
        result.ok = flag_;  // "models" is a list, never a scalar
        break;
      case Slot::model: {
        ModelInfo& m = current_model();
        if (field == 0) m.name = std::move(*text_);
        else if (field == 1) m.title = std::move(*text_);
        else if (field == 2) m.scale = static_cast<std::uint8_t>(number_);
        else if (field == 3) m.total_size = number_;
        break;
      }
      default: {
        ModelFile& f = current_file();
        if (field == 0) f.file = std::move(*text_);
        else if (field == 2) f.url = std::move(*text_);
        else if (field == 3) f.size = number_;
        else if (field == 4) f.sha256 = std::move(*text_);
        break;
      }
    }
  }

  bool end_container() {
    Frame& top = stack_.back();
    if (top.kind == Frame::Kind::skip) {
      if (--top.skip_depth == 0) stack_.pop_back();
      return true;
    }
    if (top.kind == Frame::Kind::record_object || top.kind == Frame::Kind::record_array) {
      const FieldTable table = fields_of(top.slot);
      for (std::size_t i = 0; i < table.count; ++i) {
        if (!table.fields[i].required) continue;
        const bool present = top.kind == Frame::Kind::record_object ? (top.seen & (1u << i)) != 0 : i < top.position;
        if (!present) return reject(std::string("missing field \"") + table.fields[i].key + "\"");
      }
    }
    stack_.pop_back();
    return true;
  }
};

}  // namespace

Result<ManifestResp> parse_manifest(std::string_view body) {
  // The JSON library would skip a byte-order mark; the reply allows nothing before its value but
  // white space.
  if (body.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the value");
  // The JSON library takes a NUL byte for the end of the input and would ignore what follows; no
  // valid JSON text holds one (inside strings it must be escaped).
  if (body.find('\0') != std::string_view::npos) return fail("NUL byte in the body");
  Reader reader;
  bool accepted = false;
  try {
    accepted = json::sax_parse(body.begin(), body.end(), &reader, json::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    return fail(ex.what());
  }
  if (!accepted) return fail(reader.fault.empty() ? std::string("rejected") : reader.fault);
  return std::move(reader.result);
}

}  // namespace quillow
