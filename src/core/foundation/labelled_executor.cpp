/*
 * Gives work a slice name by wrapping its executor. `labelled` builds the wrapper, and
 * `runLabelled` spawns a coroutine on it and waits for the result. The wrapper forwards Asio's
 * property calls to the inner executor and adds a `SliceLabel` around each function it executes.
 * When the watchdog is off, both functions pass their input through unwrapped.
 */
#include "core/foundation/labelled_executor.hpp"

#include "core/foundation/slice_watchdog.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <type_traits>
#include <utility>

namespace zornes::core::watchdog {

namespace {

namespace asio = boost::asio;

/// `Inner` with every function it executes run under the slice name `label`.
template <class Inner>
class LabelledExecutor {
public:
    // The label is shared because Asio copies executors freely, and a copy then costs a reference
    // count instead of a new string.
    LabelledExecutor(Inner inner, std::shared_ptr<const std::string> label) noexcept
        : m_inner(std::move(inner)), m_label(std::move(label))
    {
    }

    template <class Property>
        requires asio::can_query<const Inner&, Property>::value
    decltype(auto) query(const Property& property) const
    {
        return asio::query(m_inner, property);
    }

    template <class Property>
        requires asio::can_require<const Inner&, Property>::value
    auto require(const Property& property) const
    {
        using Required = std::decay_t<decltype(asio::require(m_inner, property))>;
        // `require` and `prefer` return a new executor, perhaps of another type. Without wrapping
        // it again, work submitted through it would lose its name.
        return LabelledExecutor<Required>(asio::require(m_inner, property), m_label);
    }

    template <class Property>
        requires asio::can_prefer<const Inner&, Property>::value
    auto prefer(const Property& property) const
    {
        using Preferred = std::decay_t<decltype(asio::prefer(m_inner, property))>;
        return LabelledExecutor<Preferred>(asio::prefer(m_inner, property), m_label);
    }

    template <class Function>
    void execute(Function&& function) const
    {
        // The lambda holds its own reference to the label, since the function may run after this
        // executor is gone.
        m_inner.execute([label = m_label, function = std::forward<Function>(function)]() mutable {
            // Must be constructed before the call and live until it returns, so that the name
            // covers exactly this piece of work.
            SliceLabel named(*label, {});
            std::move(function)();
        });
    }

    friend bool operator==(const LabelledExecutor& a, const LabelledExecutor& b) noexcept
    {
        // Labels compare by pointer, so two wrappers from separate `labelled` calls differ even
        // when their text is equal.
        return a.m_inner == b.m_inner && a.m_label == b.m_label;
    }
    friend bool operator!=(const LabelledExecutor& a, const LabelledExecutor& b) noexcept { return !(a == b); }

private:
    Inner m_inner;
    std::shared_ptr<const std::string> m_label;
};

} // namespace

asio::any_io_executor labelled(asio::any_io_executor executor, std::string_view kind, std::string_view name)
{
    if (!enabled())
        return executor;
    std::string label = std::string(kind) + " " + std::string(name);
    return LabelledExecutor<asio::any_io_executor>(std::move(executor), std::make_shared<const std::string>(std::move(label)));
}

asio::awaitable<Json> runLabelled(std::string_view kind, std::string_view name, asio::awaitable<Json> work)
{
    if (!enabled())
        co_return co_await std::move(work);
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    // Named steps: GCC 12 destroys temporaries made inside a co_await expression twice.
    auto spawned = asio::co_spawn(labelled(std::move(executor), kind, name), std::move(work), asio::use_awaitable);
    // An exception thrown by `work` is rethrown here, so callers see the same failures with the
    // watchdog on or off.
    co_return co_await std::move(spawned);
}

} // namespace zornes::core::watchdog
