/* Register map of the Ka-family timing device: device addresses (page x 128
 * + offset) and address words with their lengths, shared by the driver and
 * the behavioural device model. A register of n bytes holds its most
 * significant byte at its lowest address (the 6-byte measurement registers
 * too). */
#ifndef KVT_DPLL_KA_REGS_H
#define KVT_DPLL_KA_REGS_H

#include <cstdint>

#include "kvt_RdWr.h"

namespace kvt_KaReg {

/* identity */
constexpr uint32_t DEVICE_ID = 0x0001;  /* 2 bytes */
constexpr uint32_t REVISION = 0x0003;   /* 1 byte */

/* monitors */
constexpr uint32_t refMonStatus(uint32_t r) { return 0x0108 + r; }
constexpr uint32_t refMonSticky0(uint32_t r) { return 0x01B0 + 2 * r; }
constexpr uint32_t refMonSticky1(uint32_t r) { return 0x01B1 + 2 * r; }
constexpr uint32_t STICKY_LOCK = 0x0180;
constexpr uint32_t dpllStatus(uint32_t n) { return 0x0118 + n; }       /* bit0 lock, 1 HO, 2 HO ready, 3 step */
constexpr uint32_t dpllAutoRef(uint32_t n) { return 0x0120 + n; }      /* bits 4-7 */
constexpr uint32_t dpllSticky0(uint32_t n) { return 0x01D0 + 2 * n; }  /* bit0 lock lost, bit3 step */
constexpr uint32_t dpllSticky1(uint32_t n) { return 0x01D1 + 2 * n; }
constexpr uint32_t dpllMonThMask(uint32_t n) { return 0x00D0 + 2 * n; }
constexpr uint32_t dpllMonTlMask(uint32_t n) { return 0x00D1 + 2 * n; }
constexpr uint32_t PHASE_STEP_STICKY_GP = 0x0190;
constexpr uint32_t PHASE_STEP_STICKY_HP = 0x0191;
constexpr uint32_t TIE_STATUS = 0x018D;

/* per-DPLL control */
constexpr uint32_t dpllModeRefsel(uint32_t n) { return 0x0210 + 4 * n; }
constexpr uint32_t dpllCtrl(uint32_t n) { return 0x0211 + 4 * n; }
constexpr uint32_t REF_LOS_3_0 = 0x0200;
constexpr uint32_t REF_LOS_4 = 0x0201;

/* frequency offset (DPLLs 0..3 have their own; the 4/5 formula aliases) */
constexpr uint32_t dfOffsetHi(uint32_t n) { return n < 4 ? 0x0300 + 32 * n : 0x0348 + 8 * n; }
constexpr uint32_t dfOffsetLo(uint32_t n) { return dfOffsetHi(n) + 2; }
constexpr uint32_t dfCtrl(uint32_t n) { return dfOffsetHi(n) + 6; }

/* input phase error */
constexpr uint32_t tieData(uint32_t n) { return 0x0313 + 32 * n; }
constexpr uint32_t tieCtrl(uint32_t n) { return 0x0317 + 32 * n; }

/* time of day */
constexpr uint32_t todSecHi(uint32_t n) { return 0x0380 + 12 * n; }
constexpr uint32_t todSecLo(uint32_t n) { return 0x0382 + 12 * n; }
constexpr uint32_t todNs(uint32_t n) { return 0x0386 + 12 * n; }
constexpr uint32_t todCtrl(uint32_t n) { return 0x038A + 12 * n; }

/* 1588 host registers: DPLLs 0..3 only */
constexpr uint32_t hostStepPhase(uint32_t n) { return 0x0750 + 4 * n; }
constexpr uint32_t hostTie(uint32_t n) { return 0x0760 + 4 * n; }
constexpr uint32_t hybridTransient(uint32_t n) { return 0x0770 + n; }
/* DPLLs whose frequency-offset, input-phase-error and host registers exist */
constexpr uint32_t NUM_DPLLS_WITH_HOST_REGS = 4;

/* phase-step engine */
constexpr uint32_t PHASE_STEP_CTRL = 0x0230;
constexpr uint32_t PHASE_STEP_DATA = 0x0234;  /* 4 bytes */
constexpr uint32_t PHASE_STEP_MASK_GP = 0x0238;
constexpr uint32_t PHASE_STEP_MASK_HP = 0x0239;
constexpr uint32_t PHASE_STEP_MAX = 0x023E;

/* Kb/Kc measurements and settings */
constexpr uint32_t PHERR_CTRL = 0x0240;
constexpr uint32_t PHERR_DPLL = 0x0241;
constexpr uint32_t PHERR_EDGE_LO = 0x0242;
constexpr uint32_t PHERR_EDGE_HI = 0x0243;
constexpr uint32_t PHERR_READ_RQST = 0x025F;
constexpr uint32_t refPhaseError(uint32_t r) { return 0x02B0 + 6 * r; }  /* 6 bytes */
constexpr uint32_t dpllPhaseError(uint32_t d) { return 0x03D0 + 6 * d; } /* 6 bytes */
constexpr uint32_t FOFF_RQST = 0x0205;
constexpr uint32_t FOFF_CTRL = 0x020D;
constexpr uint32_t FOFF_INTERVAL = 0x05AC;
constexpr uint32_t refFreqOffset(uint32_t r) { return 0x0280 + 4 * r; }  /* 4 bytes */
constexpr uint32_t GP_QXTOD_SRC = 0x0710;

/* mailboxes */
constexpr uint32_t REF_MB_MASK = 0x0582;   /* 2 bytes */
constexpr uint32_t REF_MB_SEM = 0x0584;
constexpr uint32_t REF_MB_FIRST = 0x0585;
constexpr uint32_t REF_MB_LAST = 0x05AB;
constexpr uint32_t DPLL_MB_MASK = 0x0602;  /* 2 bytes */
constexpr uint32_t DPLL_MB_SEM = 0x0604;
constexpr uint32_t DPLL_MB_FIRST = 0x0605;
constexpr uint32_t DPLL_MB_LAST = 0x0647;

/* reference mailbox window */
constexpr uint32_t REF_FREQ_BASE = 0x0585;
constexpr uint32_t REF_FREQ_MULT = 0x0587;
constexpr uint32_t REF_RATIO_M = 0x0589;
constexpr uint32_t REF_RATIO_N = 0x058B;
constexpr uint32_t REF_CONFIG = 0x058D;
constexpr uint32_t REF_SYNC = 0x05A0;
constexpr uint32_t REF_PHASE_OFFSET_COMP = 0x05A3;

/* DPLL mailbox window */
constexpr uint32_t DPLL_BW_FIXED = 0x0605;
constexpr uint32_t DPLL_BW_VAR = 0x0606;
constexpr uint32_t DPLL_PSL = 0x0608;
constexpr uint32_t DPLL_RANGE = 0x060E;
constexpr uint32_t dpllRefPrio(uint32_t k) { return 0x0614 + k; }
constexpr uint32_t DPLL_HO_FILTER = 0x061C;
constexpr uint32_t DPLL_FAST_LOCK_CTRL = 0x0620;
constexpr uint32_t DPLL_TIE = 0x063A;
constexpr uint32_t DPLL_TIE_WR_THRESH = 0x063B;

/* output clocks */
constexpr uint32_t GP_FREQ_BASE = 0x0404;  /* 2 */
constexpr uint32_t GP_FREQ_MULT = 0x0406;  /* 3 */
constexpr uint32_t GP_FREQ_M = 0x0409;     /* 2 */
constexpr uint32_t GP_FREQ_N = 0x040B;     /* 2 */
constexpr uint32_t GP_OUT_CTRL_0 = 0x0420;
constexpr uint32_t GP_OUT_CTRL_1 = 0x0430;
constexpr uint32_t GP_OUT_DIV_0 = 0x0422;  /* 4 */
constexpr uint32_t GP_OUT_DIV_1 = 0x0432;  /* 4 */
constexpr uint32_t HP_CTRL_1 = 0x0480;
constexpr uint32_t HP_FREQ_BASE_1 = 0x0484;
constexpr uint32_t HP_FREQ_M_1 = 0x0488;
constexpr uint32_t HP_FREQ_N_1 = 0x048C;
constexpr uint32_t HP_HSDIV_1 = 0x0490;
constexpr uint32_t HP_FDIV_BASE_1 = 0x0491;
constexpr uint32_t HP_FDIV_NUM_1 = 0x0495;
constexpr uint32_t HP_FDIV_DEN_1 = 0x0499;
constexpr uint32_t HP_CTRL_2 = 0x04B0;
constexpr uint32_t HP_FREQ_BASE_2 = 0x04B4;
constexpr uint32_t HP_FREQ_M_2 = 0x04B8;
constexpr uint32_t HP_FREQ_N_2 = 0x04BC;
constexpr uint32_t HP_HSDIV_2 = 0x04C0;
constexpr uint32_t HP_FDIV_BASE_2 = 0x04C1;
constexpr uint32_t HP_FDIV_NUM_2 = 0x04C5;
constexpr uint32_t HP_FDIV_DEN_2 = 0x04C9;
constexpr uint32_t HP_OUT_MUX = 0x04E1;
constexpr uint32_t hpOutMsdiv(uint32_t n) { return 0x0500 + 16 * n; }  /* 1 */
constexpr uint32_t hpOutLsdiv(uint32_t n) { return 0x0501 + 16 * n; }  /* 4 */
constexpr uint32_t hpOutLsctrl(uint32_t n) { return 0x0508 + 16 * n; } /* 1 */

} // namespace kvt_KaReg

#endif
