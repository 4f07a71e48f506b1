// Control blocks and constants the host publishes.
#include <cmath>

#include "quillhost/host.h"

namespace {
Tcb gTcb = {{0}, 3, 1, 0, 0, 0, 1, 1, 1.0, 0, 1.0, 1.0, 1.0, {0}, {0}, {}, {}, {}, 0, {0, 0, 0}, 0, {0, 0, 0}, 0, {0, 0, 0}, 0, {0, 0, 0}};
VrexModes gVrex = {1, {0, 0, 0}};
UserPrefs gPrefs = {0};
// Extra level of indirection: userPrefsPP holds the address of this pointer, not of the block, so
// readers dereference twice to reach gPrefs.
UserPrefs *gPrefsP = &gPrefs;
GraphConfig gGraph = {1};
QlDialogState gDialog = {0, 0};

// kPiOver180 turns degrees into radians and k180OverPi turns them back: 90 * kPiOver180 is pi / 2.
const double kZero = 0.0, kHalf = 0.5, k1 = 1.0, k2 = 2.0, k3 = 3.0, k4 = 4.0, k5 = 5.0,
             kPi = M_PI, k2Pi = 2.0 * M_PI, kPiOver180 = M_PI / 180.0, k180OverPi = 180.0 / M_PI,
             kEpsilon = 1.0e-10, kP0001 = 1.0e-4;
}  // namespace

extern "C" {
Tcb *tcbP = &gTcb;
VrexModes *vrex_modesP = &gVrex;
UserPrefs **userPrefsPP = &gPrefsP;
GraphConfig *graphConfigP = &gGraph;
QlDialogState *qlDialogStateP = &gDialog;

// Each constant is reached through a pointer to const double, so a reader writes *fc_piP, not
// fc_piP. The pointers themselves are not const.
const double *fc_zeroP = &kZero, *fc_onehalfP = &kHalf, *fc_1P = &k1, *fc_2P = &k2, *fc_3P = &k3,
             *fc_4P = &k4, *fc_5P = &k5, *fc_piP = &kPi, *fc_2piP = &k2Pi,
             *fc_piover180P = &kPiOver180, *fc_180overpiP = &k180OverPi, *fc_epsilonP = &kEpsilon,
             *fc_p0001P = &kP0001;
}
