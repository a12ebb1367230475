// A bounded queue of samples with a running sum, for timing averages.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <queue>

namespace mvr {

template <typename T = double, typename Container = std::deque<T>>
class mvQueue : public std::queue<T, Container> {
    using Base = std::queue<T, Container>;

public:
    virtual ~mvQueue() = default;

    // Drops the oldest sample first when more than the capacity are held, so
    // a full queue holds capacity + 1 samples.
    virtual void push(const T& value)
    {
        if (Base::size() > m_capacity)
            pop();
        m_sum += value;
        Base::push(value);
    }

    // Only on a non-empty queue.
    virtual void pop()
    {
        m_sum -= Base::front();
        Base::pop();
    }

    // Running sum over the samples held; a signaling NaN when empty.
    virtual T average() const
    {
        if (Base::empty())
            return std::numeric_limits<T>::signaling_NaN();
        return m_sum / static_cast<T>(Base::size());
    }

    virtual uint32_t getCapacity() const { return m_capacity; }
    virtual void setCapacity(uint32_t capacity) { m_capacity = capacity; }

private:
    T m_sum = T{};
    uint32_t m_capacity = 0xFFFFFFFFu;
};

} // namespace mvr
