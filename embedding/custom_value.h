// CustomValue: one value of any copyable type carried inside an
// EncodableValue, held type-erased together with its type identity. Codec
// extensions use it for their own record types.
#ifndef ORVELLA_EMBEDDING_CUSTOM_VALUE_H_
#define ORVELLA_EMBEDDING_CUSTOM_VALUE_H_

#include <any>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace flutter {

// Thrown when a CustomValue is asked for a type it does not hold. Its text is
// "Bad any_cast" on every platform.
class BadCustomValueCast : public std::bad_any_cast {
 public:
  const char* what() const noexcept override { return "Bad any_cast"; }
};

// Owns one copy of a value of any copyable type on the heap. Copying copies
// the held value through its own copy constructor; moving hands the held
// value over and leaves the source empty (holding no type). Not thread-safe
// beyond what the held type allows; may be destroyed on any thread.
//
// Ordering is an identity order: by the address of the heap holder, which
// survives moves of the CustomValue but is stable only while both live. Two
// CustomValues holding equal contents are therefore different keys.
class CustomValue {
 public:
  template <typename T, typename = std::enable_if_t<
                            !std::is_same_v<std::decay_t<T>, CustomValue> &&
                            std::is_copy_constructible_v<std::decay_t<T>>>>
  explicit CustomValue(T&& value)
      : holder_(
            std::make_unique<Holder<std::decay_t<T>>>(std::forward<T>(value))) {
  }

  CustomValue(const CustomValue& other)
      : holder_(other.holder_ ? other.holder_->Clone() : nullptr) {}
  CustomValue(CustomValue&& other) noexcept = default;
  CustomValue& operator=(const CustomValue& other) {
    if (this != &other) {
      holder_ = other.holder_ ? other.holder_->Clone() : nullptr;
    }
    return *this;
  }
  CustomValue& operator=(CustomValue&& other) noexcept = default;
  ~CustomValue() = default;

  // The held value; throws BadCustomValueCast unless T is exactly the held
  // type.
  template <typename T>
  const T& Get() const {
    if (!Holds<T>()) throw BadCustomValueCast();
    return static_cast<const Holder<T>*>(holder_.get())->value;
  }
  template <typename T>
  T& Get() {
    if (!Holds<T>()) throw BadCustomValueCast();
    return static_cast<Holder<T>*>(holder_.get())->value;
  }

  // The held value, or null unless T is exactly the held type.
  template <typename T>
  const T* GetIf() const noexcept {
    return Holds<T>() ? &static_cast<const Holder<T>*>(holder_.get())->value
                      : nullptr;
  }

  template <typename T>
  bool Holds() const noexcept {
    return type() == typeid(T);
  }

  // The held type's identity; typeid(void) once moved from.
  const std::type_info& type() const noexcept {
    return holder_ ? holder_->type() : typeid(void);
  }

  friend bool operator<(const CustomValue& a, const CustomValue& b) noexcept {
    return std::less<const void*>()(a.holder_.get(), b.holder_.get());
  }

 private:
  struct HolderBase {
    virtual ~HolderBase() = default;
    virtual std::unique_ptr<HolderBase> Clone() const = 0;
    virtual const std::type_info& type() const noexcept = 0;
  };
  template <typename T>
  struct Holder final : HolderBase {
    template <typename U>
    explicit Holder(U&& v) : value(std::forward<U>(v)) {}
    std::unique_ptr<HolderBase> Clone() const override {
      return std::make_unique<Holder>(value);
    }
    const std::type_info& type() const noexcept override { return typeid(T); }
    T value;
  };

  std::unique_ptr<HolderBase> holder_;
};

}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_CUSTOM_VALUE_H_
