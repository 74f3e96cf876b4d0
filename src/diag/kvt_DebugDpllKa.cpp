/*
 * Turns register reads of the DPLL chip into status lines, configuration listings, raw dumps and
 * filled status records. The settings of all references share one address window and those of all
 * DPLLs another, so a mailbox setup call has to select the reference or DPLL before its registers
 * are read. The sync table is read ahead of the reference listings and decides which partner is
 * shown with a reference. The dumps OR the read statuses together and go on after a failed read.
 * No state is kept between calls.
 */
#include "kvt_DebugDpllKa.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "kvt_DpllKaMailbox.h"
#include "kvt_DpllKaMode.h"
#include "kvt_Error.h"
#include "kvt_OsTask.h"
#include "kvt_RdWr.h"
#include "kvt_Trace.h"

// Indexed by reference number: pair n takes 2n for P and 2n+1 for N, so index 3 is REF1N, while
// REF10 and REF11 stand alone at 10 and 11. The sync field of a reference uses the same numbers.
const char *const kvt_DebugRefNameTbl[KVT_DEBUG_REFS] = {"REF0P", "REF0N", "REF1P", "REF1N", "REF2P", "REF2N",
                                                          "REF3P", "REF3N", "REF4P", "REF4N", "REF10", "REF11"};

// Runs parallel to kvt_DpllKaRefMbRegs: kvt_DebugMailboxDumpKa() reads entry i of that table and
// prints the value under name i of this one, so both need the same order.
const char *const kvt_DebugRefRegNameTbl[KVT_DEBUG_REF_REGS] = {
    "ref_freq_base",      "ref_freq_mult",        "ref_ratio_m",          "ref_ratio_n",
    "ref_config",         "ref_scm",              "ref_cfm",              "ref_gst_disqual",
    "ref_gst_qual",       "ref_pfm_ctrl",         "ref_pfm_disqualify",   "ref_pfm_qualify",
    "ref_pfm_period",     "ref_pfm_filter_limit", "ref_sync",             "ref_sync_misc",
    "ref_sync_offset_comp", "ref_phase_offset_compensation", "ref_scm_fine"};

namespace {

constexpr const char *SRC = "kvt_DebugDpllKa";
// References 0..9 have a 4-bit priority each; two to a byte, they fill the five registers
// 0x0614..0x0618.
constexpr uint32_t PRIO_REFS = 10;
// Lies outside the reference numbers, so it cannot be taken for an index; the status records store
// it as 0xFF.
constexpr uint32_t NO_REF = 0xFFFFFFFF;

/* Registers read here. */
constexpr uint32_t CHIP_ID = 0x0001;
constexpr uint32_t CHIP_VERSION = 0x0003;
constexpr uint32_t refMon(uint32_t r) { return 0x0108 + r; }
constexpr uint32_t dpllLock(uint32_t d) { return 0x0118 + d; }
// Mode and TIE registers repeat every 4 addresses, so DPLL 1 has 0x0214 and 0x0215, whereas the
// lock registers are adjacent, with 0x0119 for DPLL 1.
constexpr uint32_t dpllModeStatus(uint32_t d) { return 0x0210 + 4 * d; }
constexpr uint32_t dpllTieClear(uint32_t d) { return 0x0211 + 4 * d; }
// The integer division puts an even reference and the next odd one in the same register: 6 and 7
// both give 0x0617.
constexpr uint32_t prioReg(uint32_t r) { return 0x0614 + r / 2; }
constexpr uint32_t REF_SCM = 0x0590;
constexpr uint32_t REF_CFM = 0x0591;
constexpr uint32_t REF_GST_DISQUAL = 0x0592;
constexpr uint32_t REF_GST_QUAL = 0x0594;
constexpr uint32_t REF_PFM_CTRL = 0x0597;
constexpr uint32_t REF_PFM_DISQUAL = 0x0598;
constexpr uint32_t REF_PFM_QUAL = 0x059A;
constexpr uint32_t REF_CONFIG = 0x058D;
constexpr uint32_t REF_SYNC = 0x05A0;
constexpr uint32_t DPLL_BW_FIXED = 0x0605;
constexpr uint32_t DPLL_CONFIG = 0x0607;
constexpr uint32_t DPLL_PSL = 0x0608;
constexpr uint32_t DPLL_RANGE = 0x060E;

// The eight entries match a 3-bit field; kvt_DebugRefConfigKa() masks its limits with 7 before it
// uses them as an index.
const std::array<const char *, 8> LIMIT_TEXT = {"+/- 0.1%", "+/- 0.5%", "+/- 1%",  "+/- 2%",
                                                "+/- 5%",   "+/- 10%",  "+/- 20%", "+/- 50%"};
// Indexed by the mode number. kvt_DebugDpllConfigKa() compares the mode with the size first and
// prints "Unknown" past the end.
const std::array<const char *, 5> MODE_TEXT = {"Freerun", "Holdover", "Reference Lock", "Automatic", "NCO"};
const std::array<const char *, 8> BW_TEXT = {"14 Hz", "29 Hz", "56 Hz", "130 Hz", "380 Hz", "470 Hz", "470 Hz", "Variable"};
const std::array<const char *, 4> EDGE_TEXT = {"Rising edge", "Falling edge", "Low pulse", "High pulse"};
// One name for each 128-byte register page. The size also sets how many pages
// kvt_DebugRegisterDumpKa() prints: eleven, from 0x0000 to 0x057F. The mailbox pages that follow
// are dumped once for each reference or DPLL instead.
const std::array<const char *, 11> PAGE_TEXT = {"General", "GPIOs",     "Status",    "Sticky",   "Control", "Ref Frequency",
                                                "DPLL",    "ToD",       "GP Synth",  "HP Synth", "HP Out"};

// len is the register's width in bytes as rd() takes it; a width above 4 would not fit the
// uint32_t that receives the value.
struct MbRegS {
    uint16_t addr;
    uint8_t len;
    const char *label;
};
// The rows are in print order, which is not strictly the address order. A new row is read and
// printed without further changes, because the dump takes its count from the size of the array.
constexpr MbRegS DPLL_MB_DUMP[] = {
    {0x0605, 1, "dpll_bw_fixed:"},          {0x0606, 1, "dpll_bw_var:"},
    {0x0607, 1, "dpll_config:"},            {0x0608, 2, "dpll_psl:"},
    {0x060A, 2, "dpll_psl_max_phase:"},     {0x060C, 1, "dpll_psl_scaling:"},
    {0x060D, 1, "dpll_psl_decay:"},         {0x060E, 2, "dpll_range:"},
    {0x0610, 1, "dpll_ref_sw_mask:"},       {0x0611, 1, "dpll_ref_ho_mask:"},
    {0x061C, 1, "dpll_ho_filter:"},         {0x061D, 1, "dpll_ho_delay:"},
    {0x0614, 1, "dpll_priority_0:"},        {0x0615, 1, "dpll_priority_1:"},
    {0x0616, 1, "dpll_priority_2:"},        {0x0617, 1, "dpll_priority_3:"},
    {0x0618, 1, "dpll_priority_4:"},        {0x061E, 1, "dpll_fast_lock_ctrl:"},
    {0x0620, 1, "dpll_fast_lock_phase_err:"}, {0x0621, 1, "dpll_fast_lock_freq_err:"},
    {0x0622, 1, "dpll_damping:"},           {0x0623, 2, "dpll_dual_config:"},
    {0x0625, 1, "dpll_pbo:"},               {0x0628, 2, "dpll_pbo_jitter_thresh:"},
    {0x062C, 2, "dpll_pbo_min_slope:"},     {0x062E, 1, "dpll_pbo_end_interval:"},
    {0x0630, 4, "dpll_pbo_time_out:"},      {0x0634, 4, "dpll_lock_delay"},
    {0x0638, 1, "dpll_fp_first_realign"},   {0x0639, 1, "dpll_fp_realign_intvl"},
    {0x063A, 1, "dpll_fp_lock_thresh"},     {0x063B, 1, "dpll_reg_0x63B:"},
    {0x063C, 1, "dpll_reg_0x63C:"},         {0x063D, 1, "dpll_reg_0x63D:"},
    {0x063E, 1, "dpll_reg_0x63E:"},         {0x0640, 4, "dpll_reg_0x640:"},
    {0x0644, 4, "dpll_reg_0x644:"},
};

void report(const char *text)
{
    kvt_ErrorReport(KVT_ERROR_SEVERITY_ERROR, text, SRC, nullptr);
}

kvt_StatusE checkDevice(kvt_ParamsS *params)
{
    if (params != nullptr)
        return KVT_OK;
    report("Invalid pointer: kvt_Params");
    return KVT_INVALID_POINTER;
}

// The callers compute lock and mode addresses straight from the DPLL number, so this check has to
// come before those reads.
kvt_StatusE checkDpll(uint32_t d)
{
    if (d < KVT_DEBUG_DPLLS)
        return KVT_OK;
    report("Invalid dpllId: pllId");
    return KVT_PARAMETER_INVALID;
}

// Clears *v before the read, so that callers which carry on after a failure, such as the dumps,
// still have a defined value to print.
kvt_StatusE rd(kvt_ParamsS *params, uint32_t addr, uint32_t len, uint32_t *v)
{
    *v = 0;
    return kvt_Read(params, nullptr, kvt_KaRegAddr(addr, len), v);
}

/* The priority of reference r in DPLL d (0 for references without one). */
kvt_StatusE readPriority(kvt_ParamsS *params, uint32_t d, uint32_t r, uint32_t *prio)
{
    *prio = 0;
    kvt_StatusE s = kvt_DpllKaSetupMailboxForRead(params, KVT_MB_DPLL, d);
    // References 10 and 11 leave here with priority 0 and the status of the mailbox setup;
    // prioReg() would give 0x0619 for them, which is past the priority registers.
    if (s != KVT_OK || r >= PRIO_REFS)
        return s;
    uint32_t v = 0;
    // Odd references use the high nibble and even ones the low nibble. With 0x52 in register
    // 0x0615, reference 3 has priority 5 and reference 2 has priority 2.
    if ((s = rd(params, prioReg(r), 1, &v)) == KVT_OK)
        *prio = r % 2 == 1 ? (v >> 4) & 0xF : v & 0xF;
    return s;
}

/* A sync entry that names a reference, else -1. */
int32_t syncOf(const int32_t *syncTbl, uint32_t r)
{
    // A result that is not negative can index kvt_DebugRefNameTbl without another check.
    const int32_t s = syncTbl[r];
    return s >= 0 && s < static_cast<int32_t>(KVT_DEBUG_REFS) ? s : -1;
}

/* The current reference of a mode that uses one, else NO_REF. */
kvt_StatusE currentRef(kvt_ParamsS *params, uint32_t modeBits, uint32_t *ref)
{
    *ref = NO_REF;
    // Modes 2 and 3 are "Reference Lock" and "Automatic" in MODE_TEXT. The other modes have no
    // current reference; that counts as success with NO_REF and not as an error.
    if ((modeBits & 3) != 2 && (modeBits & 3) != 3)
        return KVT_OK;
    uint32_t r = 0;
    const kvt_StatusE s = kvt_DpllKaCurrRefGet(params, &r);
    if (s == KVT_OK)
        *ref = r;
    return s;
}

// Prints 128 registers as 8 rows of 16, one byte per read. A failed read is ORed into status and
// its cell is still printed, so the grid keeps its shape. Only the first row carries an address;
// the others follow in steps of 16.
void dumpBytes(kvt_ParamsS *params, uint32_t first, kvt_StatusE &status)
{
    printf("        00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n");
    printf("        -----------------------------------------------\n");
    printf("[%.3x]: ", first);
    for (uint32_t row = 0; row < 8; ++row) {
        for (uint32_t col = 0; col < 16; ++col) {
            uint32_t v = 0;
            status |= rd(params, first + row * 16 + col, 1, &v);
            printf(" %.2x", v & 0xFF);
        }
        printf("\n       ");
    }
    printf("\n");
}

/* Both getters; printing adds the lines, labels and the DPLL fields. */
kvt_StatusE pllStatus(kvt_ParamsS *params, uint32_t d, const NtwkClockAppS *app, kvt_OrvPllStatusS *st,
                      bool printing, const char *fn)
{
    // st has to be checked before anything else, because filled is written on all later paths,
    // those of a bad device or DPLL number included.
    if (st == nullptr) {
        report("Invalid pointer: pllStatus");
        return KVT_INVALID_POINTER;
    }
    kvt_StatusE s = checkDevice(params);
    if (s == KVT_OK)
        s = checkDpll(d);
    uint32_t lock = 0, mode = 0, ref = NO_REF, sticky = 0;
    int32_t syncTbl[KVT_DEBUG_REFS];
    // From here each step runs only while s is KVT_OK. The first failure therefore skips the rest
    // and reaches the end of the function, which returns it.
    if (s == KVT_OK)
        s = rd(params, dpllLock(d), 1, &lock);
    if (s == KVT_OK && (s = rd(params, dpllModeStatus(d), 1, &mode)) != KVT_OK)
        kvt_DebugPrintf("%s(): Read of dpllMode failed=%d!", fn, static_cast<int>(s));
    if (s == KVT_OK && (s = currentRef(params, mode, &ref)) != KVT_OK)
        kvt_DebugPrintf("kvt_DebugPllStatusKa: Call to kvt_DpllKaCurrRefGet() failed=%d !!", static_cast<int>(s));
    if (s == KVT_OK) {
        // The sticky read takes a signed reference number, and NO_REF is handed over as -1.
        const int32_t r = ref == NO_REF ? -1 : static_cast<int32_t>(ref);
        if ((s = kvt_DpllKaStickyReadMon(params, r, &sticky)) != KVT_OK)
            kvt_DebugPrintf("kvt_DebugPllStatusKa: Sticky read of currRef=%d mask=0x%x failed=%d", r, 255,
                            static_cast<int>(s));
        else if (printing)
            kvt_DebugPrintf("kvt_DebugPllStatusKa(%p): Current refId=%d, dpllMode=%d. Sticky read returns refFailBits=%d",
                            static_cast<void *>(params), r, static_cast<int>(mode & 3), static_cast<int>(sticky & 0xFF));
    }
    // These fields are written only after the sticky read succeeded. The mode keeps two bits, and
    // a missing reference is stored as 0xFF; a printing call may replace currentRef further down.
    if (s == KVT_OK) {
        st->currentRef = ref == NO_REF ? 0xFF : static_cast<uint8_t>(ref);
        st->dpllMode = static_cast<uint8_t>(mode & 3);
        st->stickyRefFail = static_cast<uint8_t>(sticky & 0xFF);
        s = kvt_DebugRefSyncInputsGet(params, syncTbl);
    }
    if (s == KVT_OK) {
        if (printing)
            kvt_DebugPrintf("\n");
        for (uint32_t r = 0; r < KVT_DEBUG_REFS && s == KVT_OK; ++r) {
            s = kvt_DebugRefStatusGet(params, r, &st->ref[r]);
            // Cleared for each reference, so that a record used a second time does not keep an old
            // label. In a call without printing it stays empty.
            st->ref[r].label[0] = '\0';
            if (!printing)
                continue;
            kvt_DebugNtwkIntfS e[KVT_DEBUG_NTWK_INTFS];
            // A label needs two matches: some network-clock entry must give r as its DPLL input,
            // and an entry's Linux name must equal the interface the board layer binds to r. If
            // either is absent, the label stays empty.
            bool fed = false;
            for (uint32_t i = 0; i < KVT_DEBUG_NTWK_INTFS; ++i)
                fed |= kvt_DebugNtwkClockIntfGet(app, i, &e[i]) && e[i].dpllRefInput == r;
            const char *bound = kvt_DebugRefInputIntfName(static_cast<int32_t>(r));
            for (uint32_t i = 0; fed && bound != nullptr && i < KVT_DEBUG_NTWK_INTFS; ++i) {
                if (!kvt_DebugNtwkClockIntfGet(app, i, &e[i]) || strcmp(e[i].linuxIntfName, bound) != 0)
                    continue;
                // The precision cuts the user name at 61 characters; with the two brackets the
                // text is at most 63 characters and a terminator.
                snprintf(st->ref[r].label, sizeof st->ref[r].label, "[%.61s]", e[i].usrIntfName);
                printf("%s(): DPLL ref=%d PHY_port=%s is selected\n", fn, static_cast<int>(r), e[i].linuxIntfName);
                break;
            }
        }
        // Set only once all twelve references were read. A failed run leaves the value that the
        // caller had in the record.
        if (s == KVT_OK)
            st->refStatusValid = 1;
    }
    // Only the printing call enters here. For kvt_AlarmOrvGetPllStatusKa() the fields dpllId,
    // freqLock and holdover keep what the caller had in them.
    if (printing && s == KVT_OK) {
        // The reference is read again because it may have changed while the twelve references were
        // being read; mode is still the value from the start of the call.
        s = currentRef(params, mode, &ref);
        if (s == KVT_OK) {
            st->currentRef = ref == NO_REF ? 0xFF : static_cast<uint8_t>(ref);
            st->dpllId = static_cast<uint8_t>(d);
            // Bit 0 is the frequency lock and bit 1 the holdover, so a lock value of 0x02 gives
            // freqLock 0 and holdover 1.
            st->freqLock = lock & 1;
            st->holdover = (lock >> 1) & 1;
            kvt_DebugPrintf("DPLL %u: freqLock:%u hold:%u ref:", d, lock & 1, (lock >> 1) & 1);
            kvt_DpllKaModeE m = 0;
            kvt_StatusE ms = KVT_OK;
            // Without a reference, currentRef gets a number just past the last reference index,
            // 11: 12 stands for NCO, and 13 for no reference or a failed mode read.
            if (ref != NO_REF) {
                kvt_DebugPrintf("%u\n", ref);
            } else if ((ms = kvt_DpllKaModeGet(params, &m)) != KVT_OK) {
                kvt_DebugPrintf(" MODE FAILURE=%d\n", static_cast<int>(ms));
                st->currentRef = 13;
                s = ms;
            } else if (m == KVT_DPLL_MODE_NCO) {
                kvt_DebugPrintf(" NCO\n");
                st->currentRef = 12;
            } else {
                kvt_DebugPrintf(" NONE\n");
                st->currentRef = 13;
            }
        }
    }
    // Says that the call has run, not that it succeeded; the returned status and refStatusValid
    // tell that.
    st->filled = 1;
    return s;
}

} // namespace

// Fills the table with the partner's index for each reference, or -1. REF_SYNC has one address for
// all references, so the mailbox is set up anew on each pass of the loop.
kvt_StatusE kvt_DebugRefSyncInputsGet(kvt_ParamsS *params, int32_t syncTbl[KVT_DEBUG_REFS])
{
    kvt_StatusE s = checkDevice(params);
    if (s != KVT_OK || syncTbl == nullptr)
        return s != KVT_OK ? s : KVT_INVALID_POINTER;
    for (uint32_t r = 0; r < KVT_DEBUG_REFS; ++r) {
        uint32_t v = 0;
        s = kvt_DpllKaSetupMailboxForRead(params, KVT_MB_REF, r);
        if (s == KVT_OK)
            s = rd(params, REF_SYNC, 1, &v);
        if (s != KVT_OK)
            continue;
        /* A sync number that names no reference (12..15) reads as no sync. */
        const int32_t n = static_cast<int32_t>((v >> 4) & 0xF);
        // The low nibble must be exactly 1 for the number in the high nibble to count: 0x31 gives
        // 3, which is REF1N, while 0x30 and 0xC1 both give -1.
        syncTbl[r] = (v & 0xF) == 1 && n < static_cast<int32_t>(KVT_DEBUG_REFS) ? n : -1;
    }
    return s;
}

// Writes the frequency in the largest fitting unit without trailing zeros. The text is padded to
// 14 characters up to 999.999999 MHz, which keeps the columns of kvt_DebugRefPrint() in line.
// Returns the length, or 0 with an empty string if the text does not fit.
int kvt_DebugFreqText(uint32_t hz, char *buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return 0;
    uint32_t whole = hz, frac = 0;
    int digits = 0;
    const char *unit = "Hz";
    if (hz >= 1000000) {
        whole = hz / 1000000, frac = hz % 1000000, digits = 6, unit = "MHz";
    } else if (hz >= 1000) {
        whole = hz / 1000, frac = hz % 1000, digits = 3, unit = "kHz";
    }
    // digits is the number of decimal places frac stands for and shrinks with each zero removed.
    // 1544000 Hz ends with frac 544 and 3 places, which is 1.544; 1000050 Hz ends with frac 5 and
    // 5 places, which is 1.00005. The test for 0 keeps the loop from dividing a whole number's
    // empty fraction.
    while (digits > 0 && frac % 10 == 0 && frac != 0)
        frac /= 10, --digits;
    if (frac == 0)
        digits = 0;
    char num[24];
    int len = snprintf(num, sizeof num, "%u", whole);
    if (digits > 0 && len > 0 && len + 1 + digits < static_cast<int>(sizeof num)) {
        num[len++] = '.';
        // Works from the last place backwards, since frac % 10 yields the lowest digit first; once
        // frac is used up, the places that remain become leading zeros.
        for (int i = digits - 1; i >= 0; --i, frac /= 10)
            num[len + i] = static_cast<char>('0' + frac % 10);
        num[len + digits] = '\0';
    }
    // The unit is left-aligned in what the number leaves of 13 characters. "1.544" has 5, so the
    // unit gets 8, and with the space between them the text is 5 + 1 + 8 = 14 long.
    const int width = 13 - static_cast<int>(strlen(num));
    const int n = snprintf(buf, size, "%s %-*s", num, width > 0 ? width : 0, unit);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buf[0] = '\0';
        return 0;
    }
    return n;
}

kvt_StatusE kvt_DebugFreqPrint(uint32_t hz)
{
    // Large enough for the longest text, the 15 characters of "4294.967295 MHz", so the conversion
    // cannot fail for lack of room.
    char text[32];
    kvt_DebugFreqText(hz, text, sizeof text);
    kvt_DebugPrintf("%s", text);
    return KVT_OK;
}

// Fills one record entry from the detected frequency, the monitor byte and the priority. The
// priority is the one held by the DPLL in params->pllParams.pllId, so that number is checked as
// well.
kvt_StatusE kvt_DebugRefStatusGet(kvt_ParamsS *params, uint32_t ref, kvt_OrvPllRefStatusS *entry)
{
    kvt_StatusE s = checkDevice(params);
    if (s != KVT_OK)
        return s;
    if (entry == nullptr) {
        report("Invalid pointer: refStatus");
        return KVT_INVALID_POINTER;
    }
    if ((s = checkDpll(params->pllParams.pllId)) != KVT_OK)
        return s;
    if (ref >= KVT_DEBUG_REFS)
        return KVT_PARAMETER_INVALID;
    uint32_t hz = 0, mon = 0, prio = 0;
    s = kvt_RefKaFreqDetectedGet(params, ref, &hz);
    // freqUnit is 0 for Hz, 1 for kHz and 2 for MHz, and freq is given in that unit: 10000000 Hz
    // becomes 10.0 with unit 2.
    if (s == KVT_OK) {
        if (hz <= 999)
            entry->freqUnit = 0, entry->freq = static_cast<float>(hz);
        else if (hz <= 999999)
            entry->freqUnit = 1, entry->freq = static_cast<float>(hz / 1000);
        else if (hz <= 999999999)
            entry->freqUnit = 2, entry->freq = static_cast<float>(hz) / 1.0e6f;
        s = rd(params, refMon(ref), 1, &mon);
    }
    if (s == KVT_OK)
        s = readPriority(params, params->pllParams.pllId, ref, &prio);
    // Bits 0 to 4 of the monitor byte are LOS, SCM, CFM, GST and PFM in that order, so 0x05 sets
    // los and cfm.
    if (s == KVT_OK) {
        entry->refId = static_cast<uint8_t>(ref);
        entry->los = mon & 1;
        entry->scm = (mon >> 1) & 1;
        entry->cfm = (mon >> 2) & 1;
        entry->gst = (mon >> 3) & 1;
        entry->pfm = (mon >> 4) & 1;
        entry->priority = static_cast<uint8_t>(prio);
    }
    entry->failed = (entry->los | entry->scm | entry->cfm | entry->gst | entry->pfm) != 0 ? 1 : 0;
    return s;
}

// Prints the one-line status of a reference. The priority is taken from the given dpll, which need
// not be the instance's own; both numbers have to be valid. A syncRef outside the reference range
// means no partner.
kvt_StatusE kvt_DebugRefPrint(kvt_ParamsS *params, uint32_t dpll, uint32_t ref, int32_t syncRef)
{
    kvt_StatusE s = checkDevice(params);
    if (s == KVT_OK)
        s = checkDpll(params->pllParams.pllId);
    if (s == KVT_OK)
        s = checkDpll(dpll);
    if (s != KVT_OK)
        return s;
    if (ref >= KVT_DEBUG_REFS)
        return KVT_PARAMETER_INVALID;
    uint32_t hz = 0, mon = 0, prio = 0;
    if ((s = kvt_RefKaFreqDetectedGet(params, ref, &hz)) != KVT_OK || (s = rd(params, refMon(ref), 1, &mon)) != KVT_OK)
        return s;
    kvt_TraceLog(KVT_TRACE_MOD_DPLL, 4, "%s(): Reading DPLL pllId= %d", kvt_W("kvt_DebugRefPrint"), kvt_W(dpll));
    if ((s = readPriority(params, dpll, ref, &prio)) != KVT_OK)
        return s;
    char freq[32];
    kvt_DebugFreqText(hz, freq, sizeof freq);
    char prioText[8];
    snprintf(prioText, sizeof prioText, "%u", prio);
    kvt_DebugPrintf("Ref %s(%d)", kvt_DebugRefNameTbl[ref], static_cast<int>(ref));
    // The blank field has the width of a partner with a one-digit number: "+REF0P(0): " is 11
    // characters long as well, so the frequencies line up with or without a partner.
    if (syncRef < 0 || syncRef >= static_cast<int32_t>(KVT_DEBUG_REFS))
        kvt_DebugPrintf("         : ");
    else
        kvt_DebugPrintf("+%s(%d): ", kvt_DebugRefNameTbl[syncRef], static_cast<int>(syncRef));
    // [FAIL] depends on the whole monitor byte, not only on the five flags printed after it.
    // Priority 15 is shown as "never".
    kvt_DebugPrintf("%s %s -- Flags: LOS:%u SCM:%u CFM:%u GST:%u PFM:%u -- Priority: %s\n", freq,
                    mon != 0 ? "[FAIL]" : "[ OK ]", mon & 1, (mon >> 1) & 1, (mon >> 2) & 1, (mon >> 3) & 1,
                    (mon >> 4) & 1, prio == 15 ? "never" : prioText);
    return KVT_OK;
}

kvt_StatusE kvt_DebugRefConfigKa(kvt_ParamsS *params, uint32_t ref, int32_t syncRef)
{
    kvt_StatusE s = checkDevice(params);
    if (s == KVT_OK)
        s = checkDpll(params->pllParams.pllId);
    if (s != KVT_OK)
        return s;
    if (ref >= KVT_DEBUG_REFS)
        return KVT_PARAMETER_INVALID;
    uint32_t hz = 0, disq = 0, qual = 0, scm = 0, cfm = 0, pfmCtrl = 0, pfmDisq = 0, pfmQual = 0, config = 0, prio = 0;
    s = kvt_RefKaFreqDetectedGet(params, ref, &hz);
    if (s == KVT_OK)
        s = kvt_DpllKaSetupMailboxForRead(params, KVT_MB_REF, ref);
    // Pairs each register with the variable it fills. All of them lie in the reference window
    // selected just above, and the loop stops reading at the first failure.
    const struct {
        uint32_t addr, len;
        uint32_t *v;
    } reads[] = {{REF_GST_DISQUAL, 2, &disq}, {REF_GST_QUAL, 2, &qual},      {REF_SCM, 1, &scm},
                 {REF_CFM, 1, &cfm},          {REF_PFM_CTRL, 1, &pfmCtrl},   {REF_PFM_DISQUAL, 2, &pfmDisq},
                 {REF_PFM_QUAL, 2, &pfmQual}, {REF_CONFIG, 1, &config}};
    for (const auto &r : reads)
        if (s == KVT_OK)
            s = rd(params, r.addr, r.len, r.v);
    if (s == KVT_OK)
        s = ref < PRIO_REFS ? readPriority(params, params->pllParams.pllId, ref, &prio) : KVT_ERROR;
    if (s != KVT_OK) {
        kvt_DebugPrintf("   Error %d querying reference configuration.\n", static_cast<int>(s));
        return s;
    }
    // Both limits index the eight entries of LIMIT_TEXT, so only their three low bits may remain.
    scm &= 7, cfm &= 7;
    // Bit 0 of the control register selects the step of the PFM limits, in thousandths of a ppm. A
    // raw limit of 2000 is 2000 * 50 / 1000 = 100 ppm if the bit is set and 10 ppm if it is clear.
    const uint32_t unit = (pfmCtrl & 1) != 0 ? 50 : 5;
    char freq[32];
    kvt_DebugFreqText(hz, freq, sizeof freq);
    char prioText[16];
    if (prio == 15)
        snprintf(prioText, sizeof prioText, "never (%u)", prio);
    else
        snprintf(prioText, sizeof prioText, "%u", prio);
    kvt_DebugPrintf("\n");
    kvt_DebugPrintf("Ref %s (%u) Configuration\n", kvt_DebugRefNameTbl[ref], ref);
    kvt_DebugPrintf("   Frequency:         %s\n", freq);
    kvt_DebugPrintf("   GST Disqual Time:  %u ms\n", disq * 10);
    // The GST registers count in steps of 10 ms, so a raw 5 is printed as 50 ms.
    kvt_DebugPrintf("   GST Qualify Mult:  %u ms\n   SCM Limit:         %s (%u)\n   CFM Limit:         %s (%u)\n"
                    "   PFM Disqual:       %u ppm\n   PFM Qualify:       %u ppm\n   Diff. Input:       %s (%u)\n"
                    "   Priority:          %s\n",
                    qual * 10, LIMIT_TEXT[scm], scm, LIMIT_TEXT[cfm], cfm, unit * pfmDisq / 1000, unit * pfmQual / 1000,
                    (config & 4) != 0 ? "TRUE" : "FALSE", (config >> 2) & 1, prioText);
    if (syncRef >= 0 && syncRef < static_cast<int32_t>(KVT_DEBUG_REFS))
        kvt_DebugPrintf("   Sync Input:        Ref %s (%u)\n", kvt_DebugRefNameTbl[syncRef], static_cast<uint32_t>(syncRef));
    return KVT_OK;
}

// Prints the reference lines twice, with a clear of the monitor bits in between, so that the
// second block shows the flags raised again since the clear.
kvt_StatusE kvt_DebugRefStatusAllKa(kvt_ParamsS *params, uint32_t ref)
{
    int32_t syncTbl[KVT_DEBUG_REFS];
    kvt_StatusE s = kvt_DebugRefSyncInputsGet(params, syncTbl);
    if (s != KVT_OK)
        return s;
    /* The lines show the priorities of the instance's own DPLL. */
    const uint32_t d = params->pllParams.pllId;
    // A valid ref prints that reference and then its sync partner, if it has one; any other number
    // prints all references. The sync table was read once, so both blocks show the same pairs.
    auto lines = [&]() -> kvt_StatusE {
        if (ref < KVT_DEBUG_REFS) {
            kvt_StatusE r = kvt_DebugRefPrint(params, d, ref, syncOf(syncTbl, ref));
            if (r == KVT_OK && syncOf(syncTbl, ref) >= 0)
                r = kvt_DebugRefPrint(params, d, static_cast<uint32_t>(syncOf(syncTbl, ref)), -1);
            return r;
        }
        for (uint32_t r = 0; r < KVT_DEBUG_REFS; ++r) {
            const kvt_StatusE rs = kvt_DebugRefPrint(params, d, r, syncOf(syncTbl, r));
            if (rs != KVT_OK)
                return rs;
        }
        return KVT_OK;
    };
    kvt_DebugPrintf("\n");
    if ((s = lines()) != KVT_OK)
        return s;
    if ((s = kvt_DpllKaStickyLockSet(params, 1)) != KVT_OK)
        return s;
    // The sticky lock is released even if the clear failed; returning before that would leave it
    // set. If both calls fail, the status of the clear is the one returned.
    const kvt_StatusE cleared = kvt_RefKaMonBitsClear(params, ref);
    const kvt_StatusE released = kvt_DpllKaStickyLockSet(params, 0);
    if (cleared != KVT_OK)
        return cleared;
    if (released != KVT_OK)
        return released;
    // Leaves the monitors time to raise their flags again before the second block reads them.
    osTaskDelay(25);
    kvt_DebugPrintf("\n");
    return lines();
}

kvt_StatusE kvt_DebugRefConfigAllKa(kvt_ParamsS *params, uint32_t ref)
{
    int32_t syncTbl[KVT_DEBUG_REFS];
    kvt_StatusE s = kvt_DebugRefSyncInputsGet(params, syncTbl);
    if (s != KVT_OK)
        return s;
    if (ref < KVT_DEBUG_REFS) {
        const int32_t sync = syncOf(syncTbl, ref);
        s = kvt_DebugRefConfigKa(params, ref, sync);
        // The partner is listed with its own sync input, looked up in the same table. The chain is
        // not followed beyond this one step.
        if (s == KVT_OK && sync >= 0)
            s = kvt_DebugRefConfigKa(params, static_cast<uint32_t>(sync), syncOf(syncTbl, static_cast<uint32_t>(sync)));
        return s;
    }
    for (uint32_t r = 0; r < KVT_DEBUG_REFS && s == KVT_OK; ++r)
        s = kvt_DebugRefConfigKa(params, r, syncOf(syncTbl, r));
    return s;
}

kvt_StatusE kvt_DebugPllStatusKa(kvt_ParamsS *params, uint32_t dpll)
{
    // first becomes the return value, while s controls which reads still run. A failed check or
    // read does not end the function: the closing DPLL line is printed even then, with 0 for lock
    // bits that were not read.
    kvt_StatusE first = checkDevice(params);
    if (first == KVT_OK)
        first = checkDpll(dpll);
    uint32_t lock = 0, mode = 0, ref = NO_REF;
    kvt_StatusE s = first;
    if (s == KVT_OK)
        s = rd(params, dpllLock(dpll), 1, &lock);
    if (s == KVT_OK && (s = rd(params, dpllModeStatus(dpll), 1, &mode)) != KVT_OK)
        kvt_DebugPrintf("kvt_DebugPllStatusKa: Read of dpllMode failed=%d!", static_cast<int>(s));
    if (s == KVT_OK && (s = currentRef(params, mode, &ref)) != KVT_OK)
        kvt_DebugPrintf("kvt_DebugPllStatusKa: Call to kvt_DpllKaCurrRefGet() failed=%d !!", static_cast<int>(s));
    if (s == KVT_OK) {
        const int32_t r = ref == NO_REF ? -1 : static_cast<int32_t>(ref);
        uint32_t sticky = 0;
        if ((s = kvt_DpllKaStickyReadMon(params, r, &sticky)) != KVT_OK)
            kvt_DebugPrintf("kvt_DebugPllStatusKa: Sticky read of currRef=%d mask=0x%x failed=%d", r, 255,
                            static_cast<int>(s));
        else
            kvt_DebugPrintf("kvt_DebugPllStatusKa(%p): Current refId=%d, dpllMode=%d. Sticky read returns refFailBits=%d",
                            static_cast<void *>(params), r, static_cast<int>(mode & 3), static_cast<int>(sticky & 0xFF));
    }
    int32_t syncTbl[KVT_DEBUG_REFS];
    if (s == KVT_OK)
        s = kvt_DebugRefSyncInputsGet(params, syncTbl);
    if (s == KVT_OK) {
        kvt_DebugPrintf("\n");
        for (uint32_t r = 0; r < KVT_DEBUG_REFS && s == KVT_OK; ++r)
            s = kvt_DebugRefPrint(params, dpll, r, syncOf(syncTbl, r));
    }
    // Asks for the reference once more after the listing, so that the closing line names the one
    // in use by then.
    if (s == KVT_OK)
        s = currentRef(params, mode, &ref);
    if (first == KVT_OK)
        first = s;
    kvt_DebugPrintf("\n");
    kvt_DebugPrintf("DPLL %u: freqLock:%u hold:%u ref:", dpll, lock & 1, (lock >> 1) & 1);
    if (ref != NO_REF) {
        kvt_DebugPrintf("%u\n", ref);
        return first;
    }
    kvt_DpllKaModeE m = 0;
    // A null params gets as far as this, because the checks at the top do not return, so it must
    // be tested before the mode is read.
    const kvt_StatusE ms = params != nullptr ? kvt_DpllKaModeGet(params, &m) : KVT_INVALID_POINTER;
    if (ms != KVT_OK) {
        kvt_DebugPrintf(" MODE FAILURE=%d\n", static_cast<int>(ms));
        // An earlier failure takes precedence over that of the mode read.
        return first != KVT_OK ? first : ms;
    }
    kvt_DebugPrintf(m == KVT_DPLL_MODE_NCO ? " NCO\n" : " NONE\n");
    return first;
}

kvt_StatusE kvt_DebugDpllConfigKa(kvt_ParamsS *params, uint32_t dpll)
{
    kvt_StatusE s = checkDevice(params);
    if (s == KVT_OK)
        s = checkDpll(dpll);
    kvt_DpllKaModeE mode = 0;
    uint32_t ref = NO_REF, bw = 0, range = 0, config = 0, psl = 0, tie = 0;
    if (s == KVT_OK)
        s = kvt_DpllKaModeGet(params, &mode);
    // In the other modes ref stays NO_REF, and the listing prints "NONE" for it.
    if (s == KVT_OK && (mode == KVT_DPLL_MODE_REFLOCK || mode == KVT_DPLL_MODE_AUTO))
        s = currentRef(params, mode, &ref);
    // The settings from 0x0605 to 0x060E belong to whichever DPLL is selected, so this has to
    // precede the loop below. The TIE register is outside that window and has an address of its
    // own for each DPLL.
    if (s == KVT_OK)
        s = kvt_DpllKaSetupMailboxForRead(params, KVT_MB_DPLL, dpll);
    const struct {
        uint32_t addr, len;
        uint32_t *v;
    } reads[] = {{DPLL_BW_FIXED, 1, &bw}, {DPLL_RANGE, 2, &range}, {DPLL_CONFIG, 1, &config}, {DPLL_PSL, 2, &psl},
                 {dpllTieClear(dpll), 1, &tie}};
    for (const auto &r : reads)
        if (s == KVT_OK)
            s = rd(params, r.addr, r.len, r.v);
    if (s != KVT_OK)
        return s;
    kvt_DebugPrintf("\n");
    kvt_DebugPrintf("DPLL %u Configuration:\n", dpll);
    kvt_DebugPrintf("   Mode:               %s (%d)\n   Current Ref:        ",
                    mode < MODE_TEXT.size() ? MODE_TEXT[mode] : "Unknown", static_cast<int>(mode));
    if (ref == NO_REF || ref >= KVT_DEBUG_REFS)
        kvt_DebugPrintf("NONE\n");
    else
        kvt_DebugPrintf("%s (%u)\n", kvt_DebugRefNameTbl[ref], ref);
    // The edge selection is in bits 6 and 7: a config of 0x80 gives 2, "Low pulse".
    const uint32_t edge = (config >> 6) & 3;
    // The pull-in range is held in tenths of a ppm, so 125 prints as 12.5. A phase slope limit of
    // 0 means no limit and is printed as "Unlimited - 0 ns/s".
    kvt_DebugPrintf("   Bandwidth:          %s (%u)\n   TIE clear enabled:  %s (%u)\n   Phase slope limit:  %s %u ns/s\n"
                    "   Pull-in range:      %u.%u ppm\n   Edge select:        %s (%u)\n",
                    BW_TEXT[bw & 7], bw & 7, (tie & 1) != 0 ? "TRUE" : "FALSE", tie & 1, psl == 0 ? "Unlimited -" : "",
                    psl, range / 10, range % 10, EDGE_TEXT[edge], edge);
    return KVT_OK;
}

kvt_StatusE kvt_DebugMailboxDumpKa(kvt_ParamsS *params, uint32_t mailbox, uint32_t index)
{
    kvt_StatusE s = checkDevice(params);
    if (s != KVT_OK)
        return s;
    // Other mailbox types are not an error; nothing is printed for them.
    if (mailbox != KVT_MB_REF && mailbox != KVT_MB_DPLL)
        return KVT_OK;
    if ((s = kvt_DpllKaSetupMailboxForRead(params, mailbox, index)) != KVT_OK)
        return s;
    // Collects the statuses of all reads. The registers are all read before the first is printed,
    // and a failed one still gets its line.
    kvt_StatusE all = KVT_OK;
    if (mailbox == KVT_MB_REF) {
        uint32_t v[KVT_DEBUG_REF_REGS];
        for (uint32_t i = 0; i < KVT_DEBUG_REF_REGS; ++i)
            all |= rd(params, kvt_DpllKaRefMbRegs[i].addr, kvt_DpllKaRefMbRegs[i].len, &v[i]);
        kvt_DebugPrintf("Ref mailbox: %d\n", static_cast<int>(index));
        for (uint32_t i = 0; i < KVT_DEBUG_REF_REGS; ++i) {
            char label[40];
            // The colon is joined to the name first, so that the padding to 30 characters comes
            // after it and the values stay in one column.
            snprintf(label, sizeof label, "%s:", kvt_DebugRefRegNameTbl[i]);
            kvt_DebugPrintf("  p->%-30s%3d  (0x%x)\n", label, static_cast<int>(v[i]), v[i]);
        }
        kvt_DebugPrintf("  ");
        return all;
    }
    constexpr size_t N = sizeof DPLL_MB_DUMP / sizeof DPLL_MB_DUMP[0];
    uint32_t v[N];
    for (size_t i = 0; i < N; ++i)
        all |= rd(params, DPLL_MB_DUMP[i].addr, DPLL_MB_DUMP[i].len, &v[i]);
    kvt_DebugPrintf("DPLL mailbox: %d\n", static_cast<int>(index));
    for (size_t i = 0; i < N; ++i)
        kvt_DebugPrintf("  p->%-26s%3d  (0x%x)\n", DPLL_MB_DUMP[i].label, static_cast<int>(v[i]), v[i]);
    return all;
}

// Prints the chip identification, the eleven plain pages and then the mailbox pages for each
// reference and each DPLL. It writes with printf, so the text goes to standard output and not to
// kvt_DebugOut().
kvt_StatusE kvt_DebugRegisterDumpKa(kvt_ParamsS *params)
{
    if (params == nullptr) {
        report("Invalid pointer: kvt_Params");
        return KVT_INVALID_POINTER;
    }
    kvt_StatusE status = KVT_OK;
    uint32_t id = 0, version = 0;
    status |= rd(params, CHIP_ID, 2, &id);
    status |= rd(params, CHIP_VERSION, 1, &version);
    printf("Chip Id : 0x%.4x\n", id);
    printf("Chip Version : 0x%.2x\n", version);
    printf("\n\nRegiter Dump:\n");
    for (uint32_t page = 0; page < PAGE_TEXT.size(); ++page) {
        printf("Page %.2x: %s\n", page, PAGE_TEXT[page]);
        // Pages are 128 registers long, so page 6 starts at 0x0300.
        dumpBytes(params, page * 128, status);
    }
    // Failed reads do not cut the plain pages short, but a single one there leaves out both
    // mailbox sections.
    bool failed = status != KVT_OK;
    for (uint32_t r = 0; r < KVT_DEBUG_REFS && !failed; ++r) {
        const kvt_StatusE sel = kvt_DpllKaSetupMailboxForRead(params, KVT_MB_REF, r);
        if (sel != KVT_OK) {
            status = sel;
            break;
        }
        printf("page 0B: Ref MailBox - Ref %d\n", static_cast<int>(r));
        // The window of the reference mailbox is page 0B, as 11 * 128 = 0x0580. Its content
        // belongs to the reference selected just before, hence one setup for each dump.
        dumpBytes(params, 0x0580, status);
        failed = status != KVT_OK;
    }
    for (uint32_t d = 0; d < KVT_DEBUG_DPLLS && !failed; ++d) {
        const kvt_StatusE sel = kvt_DpllKaSetupMailboxForRead(params, KVT_MB_DPLL, d);
        if (sel != KVT_OK) {
            status = sel;
            break;
        }
        printf("page 0C: DPLL Mailbox - DPLL %d\n", static_cast<int>(d));
        // The DPLL mailbox is the page after that, 12 * 128 = 0x0600.
        dumpBytes(params, 0x0600, status);
        failed = status != KVT_OK;
    }
    return status;
}

// Builds a text table of the interface bound to each reference; a reference without one gets an
// empty name. A buffer shorter than KVT_DEBUG_PHY_TBL_LEN is refused before anything is written.
int kvt_OrvRefInputPhyPortTblGet(char *buf, size_t size)
{
    if (buf == nullptr || size < KVT_DEBUG_PHY_TBL_LEN)
        return -1;
    memset(buf, 0, size);
    // Each heading line is 24 characters and a line end, and the size of 26 adds the terminator.
    // The second line starts at 25, over the first one's terminator, and the rows follow at 50.
    snprintf(buf, 25 + 1, "%s\n", "REF-IN          PHY-Port");
    snprintf(buf + 25, 25 + 1, "%s\n", "------          --------");
    size_t at = 50;
    int last = 0;
    for (uint32_t r = 0; r < KVT_DEBUG_REFS; ++r) {
        const char *name = kvt_DebugRefInputIntfName(static_cast<int32_t>(r));
        // A row has 23 characters with a short name and at most 80, since the name is cut at 63. A
        // row that does not fit ends the loop.
        last = snprintf(buf + at, size - at, "%-6s          %-6.63s\n", kvt_DebugRefNameTbl[r], name != nullptr ? name : "");
        if (last < 0 || static_cast<size_t>(last) >= size - at)
            break;
        at += static_cast<size_t>(last);
    }
    // This is the snprintf result of the last row tried, not the length of the whole table.
    return last;
}

// Fills the record and prints the status lines as it goes; the function name handed over appears
// in those messages.
kvt_StatusE kvt_OrvGetPllStatusKa(kvt_ParamsS *params, uint32_t dpll, const NtwkClockAppS *app,
                                  kvt_OrvPllStatusS *status)
{
    return pllStatus(params, dpll, app, status, true, "kvt_OrvGetPllStatusKa");
}

// Fills the record without the status lines or interface labels; messages about failed reads are
// still printed.
kvt_StatusE kvt_AlarmOrvGetPllStatusKa(kvt_ParamsS *params, uint32_t dpll, const NtwkClockAppS *app,
                                       kvt_OrvPllStatusS *status)
{
    return pllStatus(params, dpll, app, status, false, "kvt_AlarmOrvGetPllStatusKa");
}
