#include "state/state_diff.h"

#include <algorithm>
#include <type_traits>

#include "state/app_state_json.h"

namespace dravik {
namespace {

PatchOp op_from_name(const std::string& name) {
  if (name == "remove") return PatchOp::Remove;
  if (name == "replace") return PatchOp::Replace;
  if (name == "move") return PatchOp::Move;
  if (name == "copy") return PatchOp::Copy;
  if (name == "test") return PatchOp::Test;
  return PatchOp::Add;
}

}  // namespace

void append_pointer_token(std::string& path, std::string_view key) {
  path += '/';
  for (char c : key) {
    if (c == '~') {
      path += "~0";
    } else if (c == '/') {
      path += "~1";
    } else {
      path += c;
    }
  }
}

std::vector<PatchOperation> diff_values(const nlohmann::json& before, const nlohmann::json& after) {
  std::vector<PatchOperation> out;
  for (auto& op : nlohmann::json::diff(before, after)) {
    PatchOperation operation;
    operation.op = op_from_name(op["op"].get<std::string>());
    operation.path = op["path"].get<std::string>();
    if (op.contains("from")) operation.from = op["from"].get<std::string>();
    if (op.contains("value")) operation.value = std::move(op["value"]);
    out.push_back(std::move(operation));
  }
  return out;
}

nlohmann::json patch_to_value(const std::vector<PatchOperation>& operations) {
  auto out = nlohmann::json::array();
  for (const auto& operation : operations) {
    nlohmann::json op = {{"op", patch_op_name(operation.op)}, {"path", operation.path}};
    switch (operation.op) {
      case PatchOp::Move:
      case PatchOp::Copy:
        op["from"] = operation.from;
        break;
      case PatchOp::Remove:
        break;
      case PatchOp::Add:
      case PatchOp::Replace:
      case PatchOp::Test:
        op["value"] = operation.value;
        break;
    }
    out.push_back(std::move(op));
  }
  return out;
}

namespace {

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
struct is_shared_list : std::false_type {};
template <class T>
struct is_shared_list<SharedList<T>> : std::true_type {};

// Walks two values of one type along their JSON form: records member by
// member, lists by their common ends, shared parts skipped when they are the
// same object; every other value is compared whole and replaced when its JSON
// differs. Records here all use the field-list codec, so a member's key is its
// place in the JSON value.
class Differ {
 public:
  std::vector<PatchOperation> operations;

  template <class T>
  void diff(const T& a, const T& b) {
    if constexpr (is_shared_list<T>::value) {
      if (a.same_as(b)) return;
      const auto& x = a.items();
      const auto& y = b.items();
      diff_list(
          x.size(), y.size(), [&](std::size_t i, std::size_t j) { return x[i] == y[j]; },
          [&](std::size_t i, std::size_t j) { diff(x[i].get(), y[j].get()); },
          [&](std::size_t j) { return json::Codec<typename T::value_type>::to_value(y[j].get()); });
    } else if constexpr (is_vector<T>::value) {
      diff_list(
          a.size(), b.size(), [&](std::size_t i, std::size_t j) { return a[i] == b[j]; },
          [&](std::size_t i, std::size_t j) { diff(a[i], b[j]); },
          [&](std::size_t j) { return json::Codec<typename T::value_type>::to_value(b[j]); });
    } else if constexpr (json::is_optional<T>::value) {
      if (a && b) {
        diff(*a, *b);
      } else if (a || b) {
        whole(a, b);
      }
    } else if constexpr (std::is_same_v<T, ConversationMessage>) {
      // Untagged: a message of the same kind is its kind's record in the JSON form.
      if (a.index() != b.index()) return whole(a, b);
      std::visit([&](const auto& x) { diff(x, std::get<std::decay_t<decltype(x)>>(b)); }, a);
    } else if constexpr (json::IsRecord<T>) {
      json::detail::for_each_field<T>([&](const auto& field, std::size_t) {
        const std::size_t length = path_.size();
        append_pointer_token(path_, field.key);
        diff(a.*(field.member), b.*(field.member));
        path_.resize(length);
      });
    } else {
      whole(a, b);
    }
  }

 private:
  template <class T>
  void whole(const T& a, const T& b) {
    if (a == b) return;
    nlohmann::json after = json::Codec<T>::to_value(b);
    // Unequal values may still write the same JSON (NaN and null, say).
    if (json::Codec<T>::to_value(a) == after) return;
    operations.push_back(PatchOperation{PatchOp::Replace, path_, {}, std::move(after)});
  }

  // The common beginning and end stay; the differing middle is diffed
  // element by element, and what one side has more is added or removed.
  template <class Equal, class Inner, class Value>
  void diff_list(std::size_t na, std::size_t nb, Equal equal, Inner inner, Value value_of) {
    std::size_t prefix = 0;
    while (prefix < na && prefix < nb && equal(prefix, prefix)) ++prefix;
    std::size_t suffix = 0;
    while (suffix < na - prefix && suffix < nb - prefix &&
           equal(na - 1 - suffix, nb - 1 - suffix)) {
      ++suffix;
    }
    const std::size_t middle_a = na - prefix - suffix;
    const std::size_t middle_b = nb - prefix - suffix;
    const std::size_t common = std::min(middle_a, middle_b);
    const std::size_t length = path_.size();
    for (std::size_t k = 0; k < common; ++k) {
      path_ += '/';
      path_ += std::to_string(prefix + k);
      inner(prefix + k, prefix + k);
      path_.resize(length);
    }
    for (std::size_t k = middle_b; k < middle_a; ++k) {
      operations.push_back(PatchOperation{
          PatchOp::Remove, path_ + '/' + std::to_string(prefix + common), {}, nullptr});
    }
    for (std::size_t k = common; k < middle_b; ++k) {
      operations.push_back(PatchOperation{
          PatchOp::Add, path_ + '/' + std::to_string(prefix + k), {}, value_of(prefix + k)});
    }
  }

  std::string path_;
};

}  // namespace

Result<std::vector<PatchOperation>> diff_states(const AppStateContext& before,
                                                const AppStateContext& after) {
  try {
    Differ differ;
    differ.diff(before, after);
    return std::move(differ.operations);
  } catch (const json::WriteError& e) {
    return make_error(e.message);
  }
}

}  // namespace dravik
