// Linear, non-recursive (or depth-bounded) checks of a property list's
// shape; see property_list_shape.h for why they come first.
#include "platform/property_list_shape.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace installer {
namespace {

// ---- binary ----------------------------------------------------------------

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::size_t kTrailerBytes = 32;

std::uint64_t ReadBigEndian(const unsigned char* bytes, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[i];
  return value;
}

// No U+0000 and every surrogate in a pair: libplist's conversion to UTF-8
// drops or mangles a lone one, so the text would read as another.
bool Utf16IsWellFormed(const unsigned char* text, std::uint64_t units) {
  for (std::uint64_t i = 0; i < units; ++i) {
    const unsigned unit = (text[2 * i] << 8) | text[2 * i + 1];
    if (unit == 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == units) return false;
      const unsigned next = (text[2 * i + 2] << 8) | text[2 * i + 3];
      if (next < 0xDC00 || next > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

// What one object costs when libplist reads it, with every reference below it
// read as its own copy.
struct Expansion {
  std::uint64_t values = 0;
  std::uint64_t payload_bytes = 0;
  int height = 0;  // 0 for a leaf, 1 + the tallest child for a container
};

class BinaryWalk {
 public:
  explicit BinaryWalk(std::string_view data)
      : bytes_(reinterpret_cast<const unsigned char*>(data.data())), size_(data.size()) {}

  bool Run() {
    if (size_ < kBinaryMagic.size() + kTrailerBytes ||
        std::memcmp(bytes_, kBinaryMagic.data(), kBinaryMagic.size()) != 0) {
      return false;
    }
    const unsigned char* trailer = bytes_ + size_ - kTrailerBytes;
    offset_width_ = trailer[6];
    reference_width_ = trailer[7];
    object_count_ = ReadBigEndian(trailer + 8, 8);
    const std::uint64_t root = ReadBigEndian(trailer + 16, 8);
    table_offset_ = ReadBigEndian(trailer + 24, 8);
    if (offset_width_ < 1 || offset_width_ > 8 || reference_width_ < 1 || reference_width_ > 8) {
      return false;
    }
    // No real Info.plist holds more objects than values it may expand to;
    // the bound also keeps the bookkeeping below small.
    if (object_count_ < 1 || object_count_ > kMaxPropertyListValues || root >= object_count_) {
      return false;
    }
    const std::uint64_t objects_end = size_ - kTrailerBytes;
    if (table_offset_ < kBinaryMagic.size() || table_offset_ > objects_end ||
        object_count_ * offset_width_ > objects_end - table_offset_) {
      return false;
    }
    state_.assign(object_count_, State::kUnseen);
    expansion_.assign(object_count_, Expansion{});
    Expansion total;
    return Visit(root, 1, total) && total.values <= kMaxPropertyListValues;
  }

 private:
  enum class State : unsigned char { kUnseen, kOpen, kDone };

  // Reads a count that follows a marker whose low nibble is 0xF: an integer
  // object of 1, 2, 4 or 8 bytes. Moves `at` past it.
  bool ReadCount(unsigned low, std::uint64_t& at, std::uint64_t& count) const {
    if (low != 0xF) {
      count = low;
      return true;
    }
    if (at >= table_offset_) return false;
    const unsigned marker = bytes_[at];
    if ((marker >> 4) != 0x1 || (marker & 0xF) > 3) return false;
    const std::uint64_t width = std::uint64_t{1} << (marker & 0xF);
    if (width > table_offset_ - at - 1) return false;
    count = ReadBigEndian(bytes_ + at + 1, width);
    at += 1 + width;
    return true;
  }

  bool ObjectOffset(std::uint64_t index, std::uint64_t& offset) const {
    offset = ReadBigEndian(bytes_ + table_offset_ + index * offset_width_, offset_width_);
    return offset >= kBinaryMagic.size() && offset < table_offset_;
  }

  bool Reference(std::uint64_t at, std::uint64_t& index) const {
    index = ReadBigEndian(bytes_ + at, reference_width_);
    return index < object_count_;
  }

  bool IsString(std::uint64_t index) const {
    std::uint64_t offset = 0;
    if (!ObjectOffset(index, offset)) return false;
    const unsigned type = bytes_[offset] >> 4;
    return type == 0x5 || type == 0x6 || type == 0x7;
  }

  static void Add(Expansion& into, const Expansion& part) {
    // Saturating: both limits are far below the point of overflow.
    into.values = std::min(into.values + part.values, kMaxPropertyListValues + 1);
    into.payload_bytes =
        std::min(into.payload_bytes + part.payload_bytes, kMaxPropertyListPayloadBytes + 1);
    into.height = std::max(into.height, part.height);
  }

  // `level` is the nesting of the object's own container; the recursion is
  // never deeper than the nesting limit, and each object is walked once.
  bool Visit(std::uint64_t index, int level, Expansion& into) {
    if (state_[index] == State::kOpen) return false;  // a reference cycle
    if (state_[index] == State::kUnseen) {
      state_[index] = State::kOpen;
      if (!Measure(index, level, expansion_[index])) return false;
      state_[index] = State::kDone;
    }
    // Height does not depend on where an object is referenced from, so a
    // shared object measured once is checked again at every place it sits.
    const Expansion& reached = expansion_[index];
    if (level - 1 + reached.height > kMaxPropertyListNesting) return false;
    Add(into, reached);
    return into.values <= kMaxPropertyListValues &&
           into.payload_bytes <= kMaxPropertyListPayloadBytes;
  }

  // Fills `out` with the values below and including the object, their
  // payload bytes and the object's height.
  bool Measure(std::uint64_t index, int level, Expansion& out) {
    std::uint64_t at = 0;
    if (!ObjectOffset(index, at)) return false;
    const unsigned marker = bytes_[at++];
    const unsigned type = marker >> 4;
    out.values = 1;
    std::uint64_t count = 0;
    switch (type) {
      case 0x4:    // data
      case 0x5:    // ASCII text
      case 0x6:    // UTF-16 text, count in code units
      case 0x7: {  // UTF-8 text
        if (!ReadCount(marker & 0xF, at, count)) return false;
        const std::uint64_t unit = type == 0x6 ? 2 : 1;
        if (count > (table_offset_ - at) / unit) return false;
        const unsigned char* text = bytes_ + at;
        if (type == 0x5 || type == 0x7) {
          if (std::memchr(text, 0, count) != nullptr) return false;
        } else if (type == 0x6 && !Utf16IsWellFormed(text, count)) {
          return false;
        }
        out.payload_bytes = count * unit;
        return out.payload_bytes <= kMaxPropertyListPayloadBytes;
      }
      case 0xA:    // array
      case 0xC:    // set
      case 0xD: {  // dictionary: the keys, then the values
        if (level > kMaxPropertyListNesting) return false;
        if (!ReadCount(marker & 0xF, at, count)) return false;
        const std::uint64_t references = type == 0xD ? 2 : 1;
        if (count > (table_offset_ - at) / reference_width_ / references) return false;
        Expansion children;
        for (std::uint64_t i = 0; i < count * references; ++i) {
          std::uint64_t child = 0;
          if (!Reference(at + i * reference_width_, child)) return false;
          if (type == 0xD && i < count && !IsString(child)) return false;
          if (!Visit(child, level + 1, children)) return false;
        }
        out.values += children.values;
        out.payload_bytes = children.payload_bytes;
        out.height = 1 + children.height;
        return out.values <= kMaxPropertyListValues;
      }
      default:  // null, booleans, numbers, dates, identifiers: fixed size
        return true;
    }
  }

  const unsigned char* bytes_;
  std::uint64_t size_;
  unsigned offset_width_ = 0;
  unsigned reference_width_ = 0;
  std::uint64_t object_count_ = 0;
  std::uint64_t table_offset_ = 0;
  std::vector<State> state_;
  std::vector<Expansion> expansion_;
};

// ---- XML ---------------------------------------------------------------------

bool IsDigit(char c, bool hex) {
  return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// Character references in a run of text: only plain numbers naming a
// character other than U+0000 (libplist turns "&#0;" into a NUL inside the
// text). Adds the bytes entity expansion will move to `work`.
bool TextIsBounded(std::string_view text, std::uint64_t& work) {
  std::uint64_t entities = 0;
  for (std::size_t at = text.find('&'); at != std::string_view::npos;
       at = text.find('&', at + 1)) {
    ++entities;
    if (at + 1 >= text.size() || text[at + 1] != '#') continue;
    std::size_t digit = at + 2;
    const bool hex = digit < text.size() && (text[digit] == 'x' || text[digit] == 'X');
    if (hex) ++digit;
    std::uint32_t value = 0;
    std::size_t end = digit;
    while (end < text.size() && IsDigit(text[end], hex) && end - digit < 8) {
      const char c = text[end];
      const std::uint32_t d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      value = value * (hex ? 16 : 10) + d;
      ++end;
    }
    if (end == digit || end >= text.size() || text[end] != ';' || value == 0 ||
        value > 0x10FFFF) {
      return false;
    }
  }
  work += entities * text.size();
  return work <= kMaxPropertyListEntityWork;
}

// The end of a construct that begins at `at` and ends with `close`, with no
// markup inside it; npos when there is none.
std::size_t EndOfPlain(std::string_view xml, std::size_t at, std::string_view open,
                       std::string_view close, std::string_view forbidden) {
  const std::size_t end = xml.find(close, at + open.size());
  if (end == std::string_view::npos) return end;
  const std::string_view inside = xml.substr(at + open.size(), end - at - open.size());
  if (inside.find_first_of(forbidden) != std::string_view::npos) return std::string_view::npos;
  return end + close.size();
}

}  // namespace

bool BinaryPropertyListIsBounded(std::string_view data) { return BinaryWalk(data).Run(); }

bool XmlPropertyListIsBounded(std::string_view xml) {
  if (xml.find('\0') != std::string_view::npos) return false;
  int depth = 0;
  std::uint64_t elements = 0;
  std::uint64_t entity_work = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = xml.find('<', at);
    if (!TextIsBounded(xml.substr(at, open == std::string_view::npos ? xml.npos : open - at),
                       entity_work)) {
      return false;
    }
    if (open == std::string_view::npos) return true;
    const std::string_view rest = xml.substr(open);
    if (rest.starts_with("<!--")) {
      at = EndOfPlain(xml, open, "<!--", "-->", "<");
    } else if (rest.starts_with("<![CDATA[")) {
      at = EndOfPlain(xml, open, "<![CDATA[", "]]>", "<");
    } else if (rest.starts_with("<?")) {
      at = EndOfPlain(xml, open, "<?", "?>", "<");
    } else if (rest.starts_with("<!")) {
      at = EndOfPlain(xml, open, "<!", ">", "<[");  // a DOCTYPE without internal subset
    } else if (rest.starts_with("</")) {
      at = EndOfPlain(xml, open, "</", ">", "<");
      if (--depth < 0) return false;
    } else {
      at = EndOfPlain(xml, open, "<", ">", "<");
      if (at == std::string_view::npos) return false;
      if (++elements > kMaxPropertyListValues) return false;
      if (xml[at - 2] != '/' && ++depth > kMaxPropertyListNesting + 2) return false;
    }
    if (at == std::string_view::npos) return false;
  }
}

}  // namespace installer
