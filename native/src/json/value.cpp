#include "json/value.h"

#include <cstdint>
#include <unordered_map>

#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tally::json {

Value::Value(Number n) : kind_(Kind::Number), number_(n) {
  switch (n.kind) {
    case NumberKind::PosInt: string_ = std::to_string(n.pos); break;
    case NumberKind::NegInt: string_ = std::to_string(n.neg); break;
    case NumberKind::Float: string_ = format_f64(n.real); break;
  }
}

Value::Value(Number n, std::string text) : kind_(Kind::Number), number_(n), string_(std::move(text)) {}

Value::Value(Array a) : kind_(Kind::Array), array_(std::make_unique<Array>(std::move(a))) {}

Value::Value(Object o) : kind_(Kind::Object), object_(std::make_unique<Object>(std::move(o))) {}

namespace {

// Copies everything but the children; containers get default (null) children of
// the right number, and object members their keys.
void copy_shallow(const Value& src, Value& dst) {
  switch (src.kind()) {
    case Kind::Null: dst = Value(); break;
    case Kind::Bool: dst = Value(src.as_bool()); break;
    case Kind::Number: dst = Value(src.as_number(), src.number_text()); break;
    case Kind::String: dst = Value(src.as_string()); break;
    case Kind::Array: dst = Value(Array(src.as_array().size())); break;
    case Kind::Object: {
      Object o;
      o.reserve(src.as_object().size());
      for (const Member& m : src.as_object()) o.emplace_back(m.first, Value());
      dst = Value(std::move(o));
      break;
    }
  }
}

}  // namespace

Value::Value(const Value& other) {
  std::vector<std::pair<const Value*, Value*>> pending{{&other, this}};
  while (!pending.empty()) {
    const auto [src, dst] = pending.back();
    pending.pop_back();
    copy_shallow(*src, *dst);
    if (src->is_array()) {
      for (std::size_t i = 0; i < src->as_array().size(); ++i) {
        pending.emplace_back(&src->as_array()[i], &dst->as_array()[i]);
      }
    } else if (src->is_object()) {
      for (std::size_t i = 0; i < src->as_object().size(); ++i) {
        pending.emplace_back(&src->as_object()[i].second, &dst->as_object()[i].second);
      }
    }
  }
}

Value::Value(Value&& other) noexcept
    : kind_(other.kind_),
      bool_(other.bool_),
      number_(other.number_),
      string_(std::move(other.string_)),
      array_(std::move(other.array_)),
      object_(std::move(other.object_)) {
  other.kind_ = Kind::Null;
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    Value taken(static_cast<Value&&>(other));  // `other` may live inside *this
    release();
    kind_ = taken.kind_;
    bool_ = taken.bool_;
    number_ = taken.number_;
    string_ = std::move(taken.string_);
    array_ = std::move(taken.array_);
    object_ = std::move(taken.object_);
    taken.kind_ = Kind::Null;
  }
  return *this;
}

Value::~Value() { release(); }

void Value::release() noexcept {
  // Children that have children of their own are moved out to a list before their
  // parent goes, so that destroying a deep value never recurses.
  if (!array_ && !object_) return;
  std::vector<Value> pending;
  auto take_children = [&pending](Value& v) {
    if (v.array_) {
      for (Value& c : *v.array_) {
        if (c.array_ || c.object_) pending.push_back(static_cast<Value&&>(c));
      }
      v.array_.reset();
    }
    if (v.object_) {
      for (Member& m : *v.object_) {
        if (m.second.array_ || m.second.object_) pending.push_back(static_cast<Value&&>(m.second));
      }
      v.object_.reset();
    }
  };
  take_children(*this);
  kind_ = Kind::Null;
  while (!pending.empty()) {
    Value v = static_cast<Value&&>(pending.back());
    pending.pop_back();
    take_children(v);
  }
}

const Value* Value::find(std::string_view key) const noexcept {
  if (!is_object()) return nullptr;
  for (const Member& m : *object_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case Kind::Null: break;
      case Kind::Bool:
        if (x->as_bool() != y->as_bool()) return false;
        break;
      case Kind::Number:
        if (!(x->as_number() == y->as_number())) return false;
        break;
      case Kind::String:
        if (x->as_string() != y->as_string()) return false;
        break;
      case Kind::Array: {
        const Array& p = x->as_array();
        const Array& q = y->as_array();
        if (p.size() != q.size()) return false;
        for (std::size_t i = 0; i < p.size(); ++i) pending.emplace_back(&p[i], &q[i]);
        break;
      }
      case Kind::Object: {
        const Object& p = x->as_object();
        const Object& q = y->as_object();
        if (p.size() != q.size()) return false;
        for (std::size_t i = 0; i < p.size(); ++i) {
          if (p[i].first != q[i].first) return false;
          pending.emplace_back(&p[i].second, &q[i].second);
        }
        break;
      }
    }
  }
  return true;
}

namespace {

// A repeated key keeps the place of its first occurrence and takes the last value.
void merge_repeated_keys(Object& o) {
  if (o.size() < 2) return;
  std::unordered_map<std::string_view, std::size_t> first_index;
  first_index.reserve(o.size());
  std::size_t kept = 0;
  bool repeated = false;
  for (std::size_t i = 0; i < o.size(); ++i) {
    const auto [it, inserted] = first_index.try_emplace(o[i].first, kept);
    if (inserted) {
      if (kept != i) {
        // Moving the member moves its key's characters for long keys: re-point.
        o[kept] = std::move(o[i]);
        first_index.erase(it);
        first_index.emplace(o[kept].first, kept);
      }
      ++kept;
    } else {
      repeated = true;
      o[it->second].second = std::move(o[i].second);
    }
  }
  if (repeated) o.resize(kept);
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) {
  return parse(text, ParseLimits{.max_depth = SIZE_MAX, .max_values = SIZE_MAX});
}

std::expected<Value, std::string> parse(std::string_view text, const ParseLimits& limits) {
  Reader r(text);
  std::size_t values = 0;
  struct Frame {
    Value container;
    bool first = true;
    std::string key;
  };
  std::vector<Frame> stack;
  Value root;
  auto fail = [&text](const Error& e) { return std::unexpected(error_text(text, e)); };
  auto attach = [&stack, &root](Value v) {
    if (stack.empty()) {
      root = std::move(v);
    } else if (Frame& top = stack.back(); top.container.is_array()) {
      top.container.as_array().push_back(std::move(v));
    } else {
      top.container.as_object().emplace_back(std::move(top.key), std::move(v));
    }
  };
  for (;;) {
    // A value is due.
    const int c = r.peek();
    if (c >= 0 && ++values > limits.max_values) return fail(r.error_after("too many values"));
    switch (c) {
      case -1: return fail(r.error_after("EOF while parsing a value"));
      case 'n':
        if (auto e = r.read_literal("null"); !e) return fail(e.error());
        attach(Value());
        break;
      case 't':
        if (auto e = r.read_literal("true"); !e) return fail(e.error());
        attach(Value(true));
        break;
      case 'f':
        if (auto e = r.read_literal("false"); !e) return fail(e.error());
        attach(Value(false));
        break;
      case '"': {
        auto s = r.read_string();
        if (!s) return fail(s.error());
        attach(Value(std::string(*s)));
        break;
      }
      case '[':
      case '{':
        if (stack.size() >= limits.max_depth) return fail(r.error_after("recursion limit exceeded"));
        r.bump();
        stack.push_back(Frame{c == '[' ? Value(Array{}) : Value(Object{}), true, {}});
        break;
      default: {
        if (c != '-' && (c < '0' || c > '9')) return fail(r.error_after("expected value"));
        const std::size_t start = r.offset();
        auto n = r.read_number();
        if (!n) return fail(n.error());
        attach(Value(*n, std::string(text.substr(start, r.offset() - start))));
        break;
      }
    }
    // Close what ends here, until a value is due again or the document is done.
    for (;;) {
      if (stack.empty()) {
        if (auto e = r.end_document(); !e) return fail(e.error());
        return root;
      }
      Frame& top = stack.back();
      if (top.container.is_array()) {
        auto more = r.next_element(top.first);
        if (!more) return fail(more.error());
        if (*more) break;
        if (auto e = r.end_array(); !e) return fail(e.error());
      } else {
        std::string_view key;
        auto more = r.next_key(top.first, key);
        if (!more) return fail(more.error());
        if (*more) {
          top.key.assign(key);
          if (auto e = r.read_colon(); !e) return fail(e.error());
          break;
        }
        if (auto e = r.end_object(); !e) return fail(e.error());
        merge_repeated_keys(top.container.as_object());
      }
      Value done = std::move(top.container);
      stack.pop_back();
      attach(std::move(done));
    }
  }
}

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::Null: return std::string(kDescribeNull);
    case Kind::Bool: return describe_bool(value.as_bool());
    case Kind::Number: return describe_number(value.as_number());
    case Kind::String: return describe_string(value.as_string());
    case Kind::Array: return std::string(kDescribeArray);
    case Kind::Object: return std::string(kDescribeObject);
  }
  return std::string(kDescribeNull);
}

std::expected<std::string_view, std::string> to_string_view(const Value& value) {
  if (value.is_string()) return std::string_view(value.as_string());
  return std::unexpected(invalid_type_text(describe(value), "a string"));
}

std::expected<std::uint64_t, std::string> to_u64(const Value& value) {
  if (value.is_number()) {
    const Number& n = value.as_number();
    if (n.kind == NumberKind::PosInt) return n.pos;
    if (n.kind == NumberKind::NegInt) return std::unexpected(invalid_value_text(describe_number(n), "u64"));
  }
  return std::unexpected(invalid_type_text(describe(value), "u64"));
}

std::expected<std::vector<std::uint64_t>, std::string> to_u64_list(const Value& value) {
  if (!value.is_array()) return std::unexpected(invalid_type_text(describe(value), "a sequence"));
  std::vector<std::uint64_t> out;
  out.reserve(value.as_array().size());
  for (const Value& item : value.as_array()) {
    auto v = to_u64(item);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(*v);
  }
  return out;
}

}  // namespace tally::json
