// The line of waiting customers: a thin first-in, first-out layer over a linked list.
#include "simulation/customer_queue.hpp"

#include <cstddef>
#include <cstdint>

void CustomerQueue::push(std::int32_t minute) { customers.push_back(minute); }

void CustomerQueue::pop() { customers.pop_front(); }

const std::int32_t& CustomerQueue::front() const { return customers.front(); }

bool CustomerQueue::empty() const { return customers.empty(); }

std::size_t CustomerQueue::obtained() const { return spareNodes.obtained(); }
