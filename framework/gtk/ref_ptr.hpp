// Owning pointer for reference-counted GLib values (GObjects, GVariant, boxed WebKit types):
// one reference, released on destruction.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <utility>

namespace fw::gtk {

template <class T, T* (*Ref)(T*), void (*Unref)(T*)>
class RefPtr {
public:
    RefPtr() = default;
    // Takes over a reference the caller already owns.
    static RefPtr adopt(T* value) { return RefPtr(value); }
    // Adds a reference of its own.
    static RefPtr share(T* value) { return RefPtr(value != nullptr ? Ref(value) : nullptr); }
    RefPtr(RefPtr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    RefPtr& operator=(RefPtr&& other) noexcept {
        std::swap(value_, other.value_);
        return *this;
    }
    RefPtr(const RefPtr& other) : value_(share(other.value_).release()) {}
    RefPtr& operator=(const RefPtr& other) {
        RefPtr copy(other);
        std::swap(value_, copy.value_);
        return *this;
    }
    ~RefPtr() {
        if (value_ != nullptr) {
            Unref(value_);
        }
    }

    T* get() const { return value_; }
    T* release() { return std::exchange(value_, nullptr); }
    explicit operator bool() const { return value_ != nullptr; }

private:
    explicit RefPtr(T* value) : value_(value) {}
    T* value_ = nullptr;
};

template <class T>
T* object_ref(T* object) {
    return static_cast<T*>(g_object_ref(object));
}
template <class T>
void object_unref(T* object) {
    g_object_unref(object);
}
template <class T>
using GObjectPtr = RefPtr<T, object_ref<T>, object_unref<T>>;

// A new GVariant is floating: sinking it gives the one reference this pointer owns.
using VariantPtr = RefPtr<GVariant, g_variant_ref, g_variant_unref>;
inline VariantPtr sink_variant(GVariant* value) {
    return VariantPtr::adopt(g_variant_ref_sink(value));
}

}  // namespace fw::gtk
