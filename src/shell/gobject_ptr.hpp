#pragma once
// RAII holder of one GObject reference. Main thread, like the objects it holds.

#include <glib-object.h>

#include <utility>

namespace zornes::shell {

template <class T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    /// Takes over a reference the caller owns (a "transfer full" return value).
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    /// Adds a reference of its own.
    static GObjectPtr share(T* object)
    {
        if (object)
            g_object_ref(object);
        return GObjectPtr(object);
    }

    GObjectPtr(const GObjectPtr& other) : GObjectPtr(share(other.m_object).release()) {}
    GObjectPtr(GObjectPtr&& other) noexcept : m_object(other.release()) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GObjectPtr() { reset(); }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    T* release() { return std::exchange(m_object, nullptr); }
    void reset()
    {
        if (auto* object = release())
            g_object_unref(object);
    }

private:
    explicit GObjectPtr(T* object) : m_object(object) {}
    T* m_object = nullptr;
};

} // namespace zornes::shell
