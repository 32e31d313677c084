// Reference-counted shared objects and the counted handle that holds them.
// The count is a plain integer: objects and handles belong to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

namespace base {

class Object
{
public:
    // A new object (or a copy) is held by nobody until a handle takes it.
    Object() noexcept : refcount_(0) {}
    Object(const Object&) noexcept : refcount_(0) {}
    Object& operator=(const Object&) noexcept { return *this; }
    virtual ~Object() = default;

    // Deletes the object through its most derived destructor.
    virtual void destroy() const final { delete this; }

    int32_t refCount() const noexcept { return refcount_; }

    // Short-term holds without a handle; the step from 1 to 0 destroys.
    // Holding is no change of the object, so handles to const work too.
    void retain() const noexcept { ++refcount_; }
    void release() const
    {
        if (--refcount_ == 0) {
            destroy();
        }
    }

private:
    mutable int32_t refcount_;
};

}  // namespace base

// Intrusive counted pointer to a base::Object subclass; may be empty.
template <typename T>
class ObjectHandle
{
public:
    ObjectHandle() noexcept : target_(nullptr) {}
    ObjectHandle(std::nullptr_t) noexcept : target_(nullptr) {}
    ObjectHandle(T* target) noexcept : target_(target)
    {
        if (target_ != nullptr) {
            target_->retain();
        }
    }
    ObjectHandle(const ObjectHandle& other) noexcept : ObjectHandle(other.target_) {}
    ObjectHandle(ObjectHandle&& other) noexcept : target_(std::exchange(other.target_, nullptr)) {}
    template <typename U>
    requires std::is_convertible_v<U*, T*> ObjectHandle(const ObjectHandle<U>& other)
    noexcept : ObjectHandle(other.get()) {}

    ~ObjectHandle()
    {
        if (target_ != nullptr) {
            target_->release();
        }
    }

    // The new target is taken and stored before the old one is released:
    // releasing may destroy the object that holds the source handle, or
    // this handle itself.
    ObjectHandle& operator=(const ObjectHandle& other) { return assign(other.target_); }
    ObjectHandle& operator=(T* target) { return assign(target); }
    ObjectHandle& operator=(std::nullptr_t) { return assign(nullptr); }
    ObjectHandle& operator=(ObjectHandle&& other)
    {
        T* taken = std::exchange(other.target_, nullptr);
        T* old = std::exchange(target_, taken);
        if (old != nullptr) {
            old->release();
        }
        return *this;
    }

    void reset() { assign(nullptr); }

    T* get() const noexcept { return target_; }
    T* operator->() const noexcept { return target_; }
    T& operator*() const noexcept { return *target_; }
    explicit operator bool() const noexcept { return target_ != nullptr; }

    // Identity of the target.
    friend bool operator==(const ObjectHandle& a, const ObjectHandle& b) noexcept { return a.target_ == b.target_; }
    friend bool operator==(const ObjectHandle& a, const T* b) noexcept { return a.target_ == b; }
    friend bool operator==(const ObjectHandle& a, std::nullptr_t) noexcept { return a.target_ == nullptr; }
    friend bool operator<(const ObjectHandle& a, const ObjectHandle& b) noexcept
    {
        return std::less<const T*>()(a.target_, b.target_);
    }

private:
    ObjectHandle& assign(T* target)
    {
        if (target != nullptr) {
            target->retain();
        }
        T* old = std::exchange(target_, target);
        if (old != nullptr) {
            old->release();
        }
        return *this;
    }

    T* target_;
};
