// Binding, calling, comparing and removing delegates from handler lists.
#include "delegate/Delegate.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Checks that a delegate reaches the target it was bound to, and that two delegates compare equal
// only when handler removal may treat them as the same. Listener and g_freeCalls record the calls
// that arrive, and removeHandler relies on the delegate's operator==. g_freeCalls outlives a
// single test, so it is reset before its count is checked.
struct MoveEventArgs {
    int target;
    double x;
};

struct Listener {
    int calls = 0;
    double last = 0;
    void onMove(const MoveEventArgs& a)
    {
        ++calls;
        last = a.x;
    }
    int twice(int v) const { return 2 * v; }
};

int g_freeCalls = 0;
void onMoveFree(const MoveEventArgs&)
{
    ++g_freeCalls;
}
int addOne(int v)
{
    return v + 1;
}

using MoveHandler = kivora::Delegate<void(const MoveEventArgs&)>;

// Removes the first handler equal to the one given, as the handler lists do.
void removeHandler(std::vector<MoveHandler>& list, const MoveHandler& h)
{
    // The argument need not be the stored instance, since a new delegate bound to the same object
    // and function compares equal. A handler that is absent leaves the list unchanged.
    auto it = std::find(list.begin(), list.end(), h);
    if (it != list.end())
        list.erase(it);
}

} // namespace

TEST(Delegate, BindsMembersFreeFunctionsAndFunctors)
{
    Listener l;
    MoveHandler d;
    EXPECT_FALSE(d.isBound());
    d.bind<&Listener::onMove>(&l);
    ASSERT_TRUE(d.isBound());
    d(MoveEventArgs{0, 2.5});
    EXPECT_EQ(l.calls, 1);
    EXPECT_EQ(l.last, 2.5);
    EXPECT_EQ(d.object(), &l);

    g_freeCalls = 0;
    auto f = MoveHandler::from<&onMoveFree>();
    f(MoveEventArgs{1, 0});
    EXPECT_EQ(g_freeCalls, 1);
    EXPECT_EQ(f.object(), nullptr);

    const Listener cl;
    auto twice = kivora::Delegate<int(int)>::from<&Listener::twice>(&cl);
    EXPECT_EQ(twice(21), 42);
    EXPECT_EQ(kivora::Delegate<int(int)>::from<&addOne>()(1), 2);

    std::string seen;
    auto lambda = [&seen](const std::string& s) { seen = s; };
    kivora::Delegate<void(const std::string&)> ld;
    // The lambda is passed by address and captures seen by reference; both are still alive when ld
    // is called.
    ld.bindFunctor(&lambda);
    ld("hello");
    EXPECT_EQ(seen, "hello");
}

TEST(Delegate, UnboundDelegateCallsNothing)
{
    kivora::Delegate<int(int)> d;
    EXPECT_FALSE(d);
#ifdef NDEBUG
    EXPECT_EQ(d(3), 0);
#else
    // EXPECT_DEATH matches a regular expression, hence the escaped parentheses, and runs the call
    // in a child process so the test run survives it.
    EXPECT_DEATH(d(3), "Cannot invoke unbound delegate. Call bind\\(\\) first.");
#endif
}

TEST(Delegate, EqualOnlyForSameObjectAndStub)
{
    Listener a, b;
    const auto da = MoveHandler::from<&Listener::onMove>(&a);
    const auto db = MoveHandler::from<&Listener::onMove>(&b);
    EXPECT_EQ(da, MoveHandler::from<&Listener::onMove>(&a));
    EXPECT_NE(da, db); // same function, different objects
    EXPECT_NE(da, MoveHandler::from<&onMoveFree>());
    EXPECT_EQ(MoveHandler(), MoveHandler());
}

TEST(Delegate, RemovingOneObjectsHandlerKeepsAnothersOfTheSameFunction)
{
    Listener a, b;
    std::vector<MoveHandler> handlers{MoveHandler::from<&Listener::onMove>(&a),
                                      MoveHandler::from<&Listener::onMove>(&b)};
    // The handler for b is second, so a comparison of the function alone would erase a's entry and
    // leave a.calls at 0 and b.calls at 1.
    removeHandler(handlers, MoveHandler::from<&Listener::onMove>(&b));
    ASSERT_EQ(handlers.size(), 1u);
    for (const auto& h : handlers)
        h(MoveEventArgs{0, 1});
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 0);
}
