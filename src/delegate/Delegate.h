// The typed callback of the handler lists: an object pointer and a stub
// that calls the target with it. Delegates cross library boundaries by
// value, so the layout (object, then stub) is fixed.
//
//   kivora::Delegate<void(const MoveEventArgs&)> d;
//   d.bind<&Listener::onMove>(&listener);   // member function
//   d.bind<&onMoveFunction>();              // free function
//   d(args);
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>

namespace kivora {

template <typename Signature> class Delegate;

template <typename R, typename... Args> class Delegate<R(Args...)> {
public:
    using Stub = R (*)(void*, Args...);

    Delegate() = default;
    Delegate(void* object, Stub stub) : m_object(object), m_stub(stub) {}

    void bind(void* object, Stub stub)
    {
        m_object = object;
        m_stub = stub;
    }

    // A free function (or static member function).
    template <R (*Function)(Args...)> void bind()
    {
        bind(nullptr, [](void*, Args... args) -> R { return Function(std::forward<Args>(args)...); });
    }

    // A member function of object.
    template <auto Method, typename C> void bind(C* object)
    {
        static_assert(std::is_member_function_pointer_v<decltype(Method)>);
        bind(const_cast<void*>(static_cast<const void*>(object)), [](void* o, Args... args) -> R {
            return (static_cast<C*>(o)->*Method)(std::forward<Args>(args)...);
        });
    }

    // An object with a call operator, which must outlive the delegate.
    template <typename F> void bindFunctor(F* functor)
    {
        bind(const_cast<void*>(static_cast<const void*>(functor)),
             [](void* o, Args... args) -> R { return (*static_cast<F*>(o))(std::forward<Args>(args)...); });
    }

    template <R (*Function)(Args...)> static Delegate from()
    {
        Delegate d;
        d.template bind<Function>();
        return d;
    }

    template <auto Method, typename C> static Delegate from(C* object)
    {
        Delegate d;
        d.template bind<Method>(object);
        return d;
    }

    bool isBound() const { return m_stub != nullptr; }
    explicit operator bool() const { return isBound(); }

    // Calling an unbound delegate is a caller error; it calls nothing.
    R operator()(Args... args) const
    {
        assert(m_stub && "Cannot invoke unbound delegate. Call bind() first.");
        if (!m_stub) {
            if constexpr (std::is_void_v<R>)
                return;
            else
                return R{};
        }
        return m_stub(m_object, std::forward<Args>(args)...);
    }

    // Equal when bound to the same target: the same stub for the same
    // object. Comparing the stub alone would let removing one object's
    // handler remove another object's handler of the same function.
    bool operator==(const Delegate& other) const
    {
        return m_object == other.m_object && m_stub == other.m_stub;
    }
    bool operator!=(const Delegate& other) const { return !(*this == other); }

    void* object() const { return m_object; }
    Stub stub() const { return m_stub; }

private:
    void* m_object = nullptr;
    Stub m_stub = nullptr;
};

static_assert(sizeof(Delegate<void()>) == 2 * sizeof(void*), "object and stub, nothing else");

} // namespace kivora
