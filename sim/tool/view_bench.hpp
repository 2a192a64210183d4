// What the browser view costs the board (a figure of lpc2103-bench): a
// WebSocket client stands in for the page, connected as a browser is and
// reading every message the view sends.
#pragma once

#include <optional>
#include <string>

namespace sim::bench {

struct ViewCost {
  double flat_out_loss;    // share of the speed lost flat out (the LED bar example, its nets busy)
  double idle_share;       // of a host core: the walkthrough waiting for a key, in real time
  double idle_share_bare;  // the same without the view
};

// Needs the walkthrough and the LED bar example under `firmware_dir`, and
// the board file `ledbar_board`; nothing if they are missing.
std::optional<ViewCost> measure_view_cost(const std::string& firmware_dir,
                                          const std::string& ledbar_board);

}  // namespace sim::bench
