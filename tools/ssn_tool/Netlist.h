#pragma once
// A circuit in a small SPICE subset, read once and used by both simulators: the solver's
// network is derived from it here, the circuit simulator runs the same file.
//   Rname a b value        Lname a b value        Cname a b value
//   Vname + - DC v | PWL(t1 v1 t2 v2 ...) | PULSE(v1 v2 td tr tf pw per)
//   Iname + - (as V; the current flows from + through the source to -)
//   Sname a b g 0 MODEL    switch, closed while the control voltage is above 0.5;
//                          MODEL is a .model ... SW(RON=r ...)
//   Dname anode cathode MODEL                    ideal diode with MODEL's RS as on-resistance
//   .model NAME SW(RON=r ...) | D(RS=r ...)      .tran step stop [...]
// Values take the usual suffixes (f p n u m k meg g t). Node 0 is ground. Lines starting
// with '*' and other dot-lines are ignored here, except "*ssn disc N": the solver's
// discretisation code for this circuit (1 trapezoidal, the default; 2 backward Euler).
#include <string>
#include <vector>

#include "ssn_tool/NetworkDescription.h"

namespace ssntool {

struct NetElement {
  char kind = 0;  // R L C V I S D
  std::string name;
  int a = 0, b = 0;  // node numbers, 0 ground
  double value = 0.0;
  std::vector<double> pwl;    // t, v pairs; empty: DC value (or a pulse)
  std::vector<double> pulse;  // v1 v2 td tr tf pw per; empty: not a pulse
  int control = 0;          // switch: control node
  std::string model;
};

struct Netlist {
  std::vector<std::string> nodes;  // node names by number, [0] = "0"
  std::vector<NetElement> elements;
  double step = 0.0, stop = 0.0;   // from .tran
  int disc = 1;
};

bool parseNetlist(const std::string& text, Netlist& out, std::string& error);

// The circuit as one state-space group with time step h: states are the capacitor voltages
// and inductor currents; inputs the switch currents (switch i is input i and output i, its
// output the switch voltage), then the sources; outputs after the switches: every node
// voltage "v(node)", then every inductor current "i(name)". A network of that group.
bool netlistNetwork(const Netlist& nl, double h, Network& net, std::vector<std::string>& outputNames,
                    std::string& error);

// The value of source element e at time t.
double sourceValue(const NetElement& e, double t);

// The network as the JSON the writer reads.
std::string networkJson(const Network& net);

}  // namespace ssntool
