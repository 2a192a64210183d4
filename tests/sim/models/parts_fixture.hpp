// Parts attached by name, as the command line and board files attach them,
// on the model fixture's nets. They go with the fixture, or earlier when a
// test clears `parts`.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model_fixture.hpp"
#include "parts/part.hpp"

namespace modeltest {

class PartsFixture : public ModelTest {
 protected:
  sim::BoardContext ctx{sched, nets, log};
  std::vector<std::unique_ptr<sim::Part>> parts;

  template <typename T = sim::Part>
  T& attach(const std::string& spec) {
    parts.push_back(sim::PartRegistry::create(ctx, spec));
    return dynamic_cast<T&>(*parts.back());
  }
};

}  // namespace modeltest
