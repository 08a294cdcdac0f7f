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
// with '*' and other dot-lines are ignored here (the circuit simulator reads them as
// comments), except the solver's directives:
//   *ssn disc N            discretisation code (1 trapezoidal, the default; 2 backward Euler)
//   *ssn cut NODE...       the circuit is cut into groups at these nodes, the nodal nodes:
//                          elements joined through any other node (not ground) form one group
//   *ssn join ELEM...      these elements are in one group (as C1 and R2 both from n1 to 0)
//   *ssn current ELEM NODE the group holding ELEM takes the current at NODE as its port
//                          input and gives the voltage (otherwise the reverse)
//   *ssn iterative DNAME   diode DNAME, between cut nodes (or a cut node and ground), is a
//                          group of its own whose state the solver iterates with the nodal
//                          solution within the step
//   *ssn arm SUP SLOW DUP DLOW  switches SUP (upper) and SLOW form one two-switch converter
//                          arm; their anti-parallel diodes DUP and DLOW are part of the arm
//                          and are left out of the solver's network
// A voltage source that only drives switch control nodes is a gate, not part of the network.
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

struct NetArm {
  std::string upper, lower, upperDiode, lowerDiode;
};

struct Netlist {
  std::vector<std::string> nodes;  // node names by number, [0] = "0"
  std::vector<NetElement> elements;
  double step = 0.0, stop = 0.0;   // from .tran
  int disc = 1;
  std::vector<int> cuts;                                    // nodal nodes, in directive order
  std::vector<std::pair<std::string, int>> currentPorts;    // element, node
  std::vector<std::vector<std::string>> joins;               // elements kept in one group
  std::vector<NetArm> arms;
  std::vector<std::string> iterative;  // diodes decided with the nodal solution
};

// How the block's ports map onto the circuit.
struct NetlistPorts {
  std::vector<std::string> outputNames;    // output port 0, one per element (unique)
  std::vector<const NetElement*> inputs;   // input port 0: the source of each element, null: 0
  std::vector<const NetElement*> switches; // input port 1 (and the switch-state port), in order
  std::vector<const NetElement*> gates;    // the gate source of each switch, null for diodes
};

bool parseNetlist(const std::string& text, Netlist& out, std::string& error);

// The circuit as state-space groups with time step h, one group without a cut, else one per
// part between the cut nodes (groups without switches first). In each group the states are
// the capacitor voltages and inductor currents; the inputs the switch currents (switch i is
// input i and output i, its output the switch voltage), the sources, then the ports (the
// current-type ones first); the outputs after the switches: every node voltage "v(node)",
// every inductor current "i(name)", every arm's output current "i(upper switch)", then the
// ports. Switch states are decided from the state at the step's start (DisableQuasImpulse).
// A voltage-type port's input is the node voltage and its output the current from the
// node into the group; a current-type port the reverse.
bool netlistNetwork(const Netlist& nl, double h, Network& net, NetlistPorts& ports, std::string& error);

// The value of source element e at time t.
double sourceValue(const NetElement& e, double t);

// The network as the JSON the writer reads.
std::string networkJson(const Network& net);

}  // namespace ssntool
