/* DPLL bring-up of the application on the Ka-family timing device and the
 * register configuration script loader. */
#include "kvt_ExampleKa.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "kvt_DevInstance.h"
#include "kvt_DpllDriverMsg.h"
#include "kvt_DpllKa1Router.h"
#include "kvt_DpllKaMailbox.h"
#include "kvt_DpllKaMode.h"
#include "kvt_DpllKaStep.h"
#include "kvt_DpllKaTask.h"
#include "kvt_DpllKaTod.h"
#include "kvt_Error.h"
#include "kvt_ExamplePkrCfg.h"
#include "kvt_OsTask.h"
#include "kvt_RdWr.h"
#include "kvt_Spi.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

namespace {

constexpr kvt_TraceModIdT kMod = KVT_TRACE_MOD_DPLL;

/* ---- services ------------------------------------------------------------------ */

struct Ops {
    // Guards the replaceable services and the remembered SPI result, which every clock's bring-up
    // and exampleKaOpsSet share. The wait and engine-mode functions are copied out under it and
    // called after it is released.
    std::mutex lock;
    exampleKaOpsS ops{cpuConfigSpi, osTaskDelay, kvt_PkrGetDevMode};
    bool spiTried = false; /* the SPI set-up result, once per process */
    int spiResult = -1;
};

Ops &ops()
{
    // A function-local static is built on first use and its initialisation is thread-safe, so the
    // services are valid even when another file's static initialiser calls in early.
    static Ops o;
    return o;
}

void delayMs(int ms)
{
    // The pointer is copied under the lock and called without it. A 15 s alignment wait inside the
    // lock would block spiSetUp and exampleKaOpsSet for that long.
    int (*fn)(int);
    {
        std::lock_guard<std::mutex> g(ops().lock);
        fn = ops().ops.delayMs;
    }
    fn(ms);
}

/* The SPI set-up, tried up to three times on the first call of the process. */
int spiSetUp()
{
    Ops &o = ops();
    std::lock_guard<std::mutex> g(o.lock);
    if (!o.spiTried) {
        // Set before the attempts, so a failure is remembered as well as a success: later clocks
        // get the same result without trying again, until exampleKaOpsSet clears the flag.
        o.spiTried = true;
        o.spiResult = -1;
        // Stops at the first result of 0, otherwise after the third attempt with the last error
        // kept. The lock is held here, so a configSpi function must not call exampleKaOpsSet: the
        // mutex is not recursive.
        for (uint32_t i = 0; i < EXAMPLE_KA_SPI_ATTEMPTS && o.spiResult != 0; ++i)
            o.spiResult = o.ops.configSpi();
    }
    return o.spiResult;
}

/* ---- bring-up -------------------------------------------------------------------- */

void printAlignWait()
{
    printf("\n ... WAITING %d seconds for KVKAX/KB/KC/KE to align clocks ...\n",
           static_cast<int>(EXAMPLE_KA_ALIGN_WAIT_MS / 1000));
    // Pushes the message out before the long wait starts; on a buffered stdout it could otherwise
    // appear only afterwards.
    fflush(stdout);
}

/* Bandwidth selector 7 and the custom value of bandwidth. */
kvt_StatusE setCustomBandwidth(kvt_ParamsS *params, uint32_t bandwidth)
{
    // The selector goes first. If it is refused, the custom value is not written and the
    // selector's error is returned.
    kvt_StatusE status = kvt_DpllKaBandwidthSet(params, EXAMPLE_KA_BANDWIDTH_CUSTOM);
    if (status == KVT_OK)
        status = kvt_DpllKaBandwidthCustomSet(params, exampleKaCustomBandwidth(bandwidth));
    return status;
}

std::string logText(uint32_t bandwidth)
{
    char text[32];
    // A bandwidth of 0 is shown as 0.0 because log10(0) is minus infinity. The NCO-assist value
    // 12400 gives "4.093422". The text is used in traces alone, never for a setting.
    snprintf(text, sizeof text, "%f", bandwidth == 0 ? 0.0 : std::log10(static_cast<double>(bandwidth)));
    return text;
}

/* Loop settings of the target and NCO-assist DPLLs. */
kvt_StatusE loopSettings(exampleKaClockS *clock)
{
    static const char *const FN = "exampleKaClockCreate";
    kvt_ParamsS *params = clock->params;
    const uint32_t pllId = params->pllParams.pllId;
    // A refused pull-in range or phase slope limit is traced and the bring-up goes on, because
    // status is overwritten by the next call. The custom bandwidth alone decides what this
    // function returns.
    kvt_StatusE status = kvt_DpllKaPullInRangeSet(params, EXAMPLE_KA_PULL_IN_RANGE);
    if (status != KVT_OK)
        kvt_TraceAlways("%s() failed to set pull-in range pllId=%d status = %lu", kvt_W(FN), kvt_W(pllId),
                        kvt_W(status));
    status = kvt_DpllKaPhaseSlopeLimitSet(params, EXAMPLE_KA_PHASE_SLOPE_LIMIT);
    if (status != KVT_OK)
        kvt_TraceAlways("%s() failed to set phase slope limit pllId=%d status = %lu", kvt_W(FN), kvt_W(pllId),
                        kvt_W(status));
    // Any index other than TARGET_DPLL would get the NCO-assist bandwidth here;
    // exampleKaClockCreate lets just those two indexes through.
    const uint32_t bandwidth = clock->clockIndex == TARGET_DPLL ? EXAMPLE_KA_TARGET_BANDWIDTH
                                                                            : EXAMPLE_KA_NCO_ASSIST_BANDWIDTH;
    // Computed here for the trace lines; setCustomBandwidth derives the value it writes from the
    // same bandwidth.
    const uint32_t custom = exampleKaCustomBandwidth(bandwidth);
    const std::string lg = logText(bandwidth);
    status = setCustomBandwidth(params, bandwidth);
    if (status != KVT_OK) {
        kvt_TraceAlways("%s() failed to set custom BW pllId=%d bandwidth = %d custBW=%d log(band)=%s", kvt_W(FN),
                        kvt_W(pllId), kvt_W(bandwidth), kvt_W(custom), kvt_W(lg.c_str()));
        return status;
    }
    kvt_TraceAlways("%s() successfully set custom BW pllId=%d bandwidth = %d customBW=%d log(bandwidth)=%s",
                    kvt_W(FN), kvt_W(pllId), kvt_W(bandwidth), kvt_W(custom), kvt_W(lg.c_str()));
    return KVT_OK;
}

/* The target DPLL's phase-step outputs, time-stamper output and mode. */
kvt_StatusE targetSettings(exampleKaClockS *clock)
{
    kvt_ParamsS *params = clock->params;
    // Each row holds the three arguments of one kvt_DpllKaPhaseStepMaskSet call, so the calls are
    // (1, 1, 1) and then (1, 5, 1). A failed row is traced and does not stop the next row or the
    // bring-up.
    static constexpr std::array<std::array<uint32_t, 3>, 2> masks{{{1, 1, 1}, {1, 5, 1}}};
    for (const auto &m : masks) {
        const kvt_StatusE s = kvt_DpllKaPhaseStepMaskSet(params, m[0], m[1], m[2]);
        if (s != KVT_OK)
            kvt_TraceAlways("exampleKaClockCreate: kvt_DpllKaPhaseStepMaskSet (3) failed to initialize (status %d).",
                            kvt_W(s));
    }
    // The pair 1, 5 is the same as the output type and number that exampleKaClockCreateStructInit
    // stores in the parameters; change both places together. Unlike the masks, a failure here ends
    // the bring-up.
    kvt_StatusE status = kvt_DpllKaOutputThatDrivesTimeStamperSet(params, 1, 5);
    if (status != KVT_OK) {
        kvt_TraceAlways("exampleKaClockCreate: kvt_DpllKaLSDIVThatDrivesTimeStamperSet for Tmx board failed "
                        "(status %d).",
                        kvt_W(status));
        return status;
    }
    int32_t (*devMode)(void);
    {
        std::lock_guard<std::mutex> g(ops().lock);
        devMode = ops().ops.engineDevMode;
    }
    // In hybrid mode (1) the DPLL mode is not written and the device keeps the one it has. For any
    // other answer the mode follows from the clock's mode word, for example 2 gives
    // KVT_DPLL_MODE_AUTO.
    if (devMode() != 1) {
        const uint32_t mode = exampleKaDpllMode(clock->mode);
        status = kvt_DpllKaModeSet(params, mode);
        if (status != KVT_OK) {
            kvt_TraceAlways("exampleKaClockCreate: kvt_DpllKaModeSet(%d) failed with status=%d", kvt_W(mode),
                            kvt_W(status));
            return status;
        }
        kvt_TraceLog(kMod, 2, "exampleKaClockCreate: DPLL mode set to %d", kvt_W(mode));
    }
    return KVT_OK;
}

/* Identification, host registers, alignment wait and device initialisation. */
kvt_StatusE commonBringUp(exampleKaClockS *clock)
{
    kvt_ParamsS *params = clock->params;
    // The SPI is shared by the clocks, so this does real work for the first clock and returns the
    // remembered result for the others.
    const int spi = spiSetUp();
    if (spi != 0) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "exampleKaClockCreate: Failed to initialize the SPI");
        return KVT_OPERATION_FAILED;
    }
    if (cpuConfigChipSelect(params, 255) != 0) {
        kvt_TraceAlways(" exampleKaClockCreate: cpuConfigChipSelect() failed with status = %lu",
                        kvt_W(KVT_OPERATION_FAILED));
        return KVT_OPERATION_FAILED;
    }
    // Device type and PLL id are in place before the parameters go to the identification call. The
    // PLL id is simply the clock index, and loopSettings reads it back for its traces.
    params->deviceType = KVT_DEVICE_TYPE_KA;
    kvt_DpllKaPllIdSet(params, clock->clockIndex);
    kvt_StatusE status = kvt_InitDeviceIdAndRev(params);
    if (status != KVT_OK) {
        kvt_TraceAlways(" exampleKaClockCreate: kvt_InitDeviceIdAndRev() failed with status = %lu", kvt_W(status));
        return status;
    }
    // The host register reset and the alignment wait belong to the target DPLL. Other clocks skip
    // both, so a start with several clocks does not spend 15 s on each.
    if (clock->clockIndex == TARGET_DPLL) {
        // The reset is made just when the flag holds exactly 1; any other value leaves the host
        // registers as they are and goes straight to the wait.
        if (exampleAppResetHostRegs.load() == 1) {
            status = kvt_DpllKaReset1588HostRegisters(params);
            if (status == KVT_OK) {
                kvt_TraceAlways("exampleKaClockCreate: Reset 1588 host registers successfully");
            } else {
                kvt_TraceAlways("exampleKaClockCreate: Failed to reset device host registers");
                kvt_TraceAlways("exampleKaClockCreate: KVKAx failed to initialize (status %d).", kvt_W(status));
                // The alignment wait is made on the failure path too, so the caller receives the
                // reset error about 15 s later.
                printAlignWait();
                delayMs(static_cast<int>(EXAMPLE_KA_ALIGN_WAIT_MS));
                return status;
            }
        }
        printAlignWait();
        delayMs(static_cast<int>(EXAMPLE_KA_ALIGN_WAIT_MS));
    }
    // The counterpart is kvt_DpllKaParamsMutexDelete, the first step of exampleKaClockRemove. The
    // mutex is created before the mailbox copies are refreshed and the device is initialised.
    status = kvt_DpllKaParamsMutexInit(params);
    if (status != KVT_OK) {
        kvt_TraceAlways("exampleKaClockCreate: kvt_DpllKaParamsMutexInit() faild: %d", kvt_W(status));
        return status;
    }
    status = kvt_DpllKaUpdateAllMailboxCopies(params);
    if (status != KVT_OK) {
        kvt_TraceAlways("exampleKaClockCreate: kvt_DpllKaUpdateAllMailboxCopies() failed=%d", kvt_W(status));
        return status;
    }
    // Zeroed first, then filled by the struct initialiser, then handed to kvt_InitDevice with the
    // Ka message router; a failed fill returns before the device is initialised with it.
    kvt_InitDeviceS init{};
    status = kvt_InitDeviceStructInit(params, &init);
    if (status != KVT_OK) {
        kvt_TraceAlways("kvt_InitDeviceStructinit() failed with status = %d", kvt_W(status));
        return status;
    }
    status = kvt_InitDevice(params, kvt_DpllKa1MsgRouter, &init);
    if (status != KVT_OK)
        kvt_TraceAlways("kvt_InitDevice() failed with status = %lu", kvt_W(status));
    return status;
}

/* ---- script loader ---------------------------------------------------------------- */

constexpr std::string_view END_MARKER = "; Register Configuration End";
// strtok_r treats a run of these as one separator, so "X , 0x0480 , 0x01" and "X,0480,01" give the
// same three tokens.
constexpr const char *SEPARATORS = ", \t\r\n";
constexpr uint32_t WAIT_MIN_US = 1000;
constexpr uint32_t WAIT_MAX_US = 2000000;
constexpr uint32_t ADDRESS_MAX = 0x7FFF;
// The page is address bits 7 to 14, so this value covers the registers 0x7F80 to 0x7FFF.
constexpr uint32_t PAGE_SKIPPED = 0xFF;

/* Registers the verify pass does not read back. */
constexpr std::array<uint32_t, 9> VERIFY_NOT_READ{0x0001, 0x0002, 0x0003, 0x0005, 0x0006,
                                                  0x0040, 0x0041, 0x0480, 0x04B0};
/* Mailbox registers the verify pass writes again. */
constexpr std::array<uint32_t, 6> VERIFY_REWRITTEN{0x0582, 0x0583, 0x0584, 0x0602, 0x0603, 0x0604};
// These two registers are also in VERIFY_REWRITTEN. The verify pass leaves out a script write of
// MB_SEM_WRITE to them and repeats a write of any other value.
constexpr uint32_t REF_MB_SEM = 0x0584;
constexpr uint32_t DPLL_MB_SEM = 0x0604;
constexpr uint32_t MB_SEM_WRITE = 0x01;

template <size_t N> bool contains(const std::array<uint32_t, N> &a, uint32_t v)
{
    for (uint32_t x : a)
        if (x == v)
            return true;
    return false;
}

/* Result of reading one line from a source. */
enum class Line { TEXT, END, TOO_LONG };

/* One line of a file: up to LF, CR or NUL; empty lines are skipped. count
 * is the bytes of the last read (0 or less at the end). */
Line readFileLine(int fd, std::array<char, EXAMPLE_KA_LINE_SIZE> &line, ssize_t &count)
{
    size_t used = 0;
    for (;;) {
        char c = 0;
        // Reading one byte at a time leaves the descriptor just behind the line, so nothing has to
        // be buffered between calls. A read interrupted by a signal is repeated.
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A last line without a line end is still delivered as TEXT; the next call then finds
            // nothing gathered and reports END.
            if (used == 0) {
                count = n;
                return Line::END;
            }
            line[used] = '\0';
            count = static_cast<ssize_t>(used);
            return Line::TEXT;
        }
        // With CR LF line ends, CR closes the line and the LF is met by the next call as an empty
        // line and skipped.
        if (c == '\n' || c == '\r' || c == '\0') {
            if (used == 0)
                continue;
            line[used] = '\0';
            count = static_cast<ssize_t>(used);
            return Line::TEXT;
        }
        // One byte stays reserved for the NUL. With a 132-byte buffer a line of 131 characters
        // passes, and one more character gives TOO_LONG.
        if (used + 1 >= line.size())
            return Line::TOO_LONG;
        line[used++] = c;
    }
}

/* One row of an in-memory script; an empty row ends it. */
Line readRow(exampleKaScriptSourceS *src, std::array<char, EXAMPLE_KA_LINE_SIZE> &line, ssize_t &count)
{
    const char *row = src->rows[src->nextRow];
    // The length is bounded because a row that fills its 90 bytes has no NUL, and strlen would run
    // on into the next row.
    const size_t len = strnlen(row, EXAMPLE_KA_SCRIPT_ROW_SIZE);
    if (len == 0) {
        count = 0;
        return Line::END;
    }
    // Not reached for an empty row, so the counter stays on it and a further call reports END
    // again instead of walking past the array.
    ++src->nextRow;
    // Cannot happen with rows of 90 and a line buffer of 132; it protects the copy if either
    // constant is changed.
    if (len >= line.size())
        return Line::TOO_LONG;
    memcpy(line.data(), row, len);
    line[len] = '\0';
    count = static_cast<ssize_t>(len);
    return Line::TEXT;
}

/* A whole hexadecimal or decimal number token with its upper bound. */
bool parseNumber(const char *token, int base, uint32_t max, uint32_t *value)
{
    // strtoull accepts a sign and turns "-1" into a huge value, so signed tokens are refused here.
    // NULL is what strtok_r returns for a missing token, so a command with too few tokens fails
    // here too.
    if (token == nullptr || *token == '\0' || *token == '-' || *token == '+')
        return false;
    // strtoull reports overflow through errno and does not clear it on success, so an old value
    // would look like an error.
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = strtoull(token, &end, base);
    // The whole token must be used, so "12G" fails, and the bound is tested on the wide value
    // before the cast. With base 16 and a maximum of 0xFF, "0x1FF" is refused rather than cut to
    // 0xFF.
    if (errno != 0 || end == token || *end != '\0' || v > max)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

kvt_StatusE writeByte(kvt_ParamsS *params, uint32_t address, uint32_t data)
{
    // Used for each X command of the write pass and for the mailbox registers that the verify pass
    // repeats.
    return kvt_Write(params, nullptr, kvt_KaRegAddr(address, 1), data);
}

/* One register write of the script in the given pass. */
kvt_StatusE scriptWrite(kvt_ParamsS *params, uint32_t address, uint32_t data, uint32_t pass)
{
    // A failed write is printed and reported as KVT_OK, so the remaining commands are still
    // written. In the verify pass, by contrast, a failed access ends the load.
    if (pass == EXAMPLE_KA_PASS_WRITE) {
        const kvt_StatusE s = writeByte(params, address, data);
        if (s != KVT_OK)
            fprintf(stderr, "exampleKaLoadConfig: Failed writing register=0x%x with 0x%x. status=%d. Continue ...\n",
                    address, data, static_cast<int>(s));
        return KVT_OK;
    }
    // These registers are neither read nor written in the verify pass. As an example of the page
    // test, 0x7F85 >> 7 is 0xFF and is skipped, while 0x0480 >> 7 is 9 and is skipped through the
    // list instead.
    if (contains(VERIFY_NOT_READ, address) || ((address >> 7) & 0xFFu) == PAGE_SKIPPED)
        return KVT_OK;
    // Mailbox registers are written, not compared. For instance 0x0602 is repeated with its script
    // data, and 0x0604 is repeated unless the data is 0x01.
    if (contains(VERIFY_REWRITTEN, address)) {
        if ((address == REF_MB_SEM || address == DPLL_MB_SEM) && data == MB_SEM_WRITE)
            return KVT_OK;
        return writeByte(params, address, data);
    }
    uint32_t read = 0;
    const kvt_StatusE s = kvt_Read(params, nullptr, kvt_KaRegAddr(address, 1), &read);
    if (s != KVT_OK) {
        printf("programming verify kvt_Read() FAILED on register: 0x%x\n", address);
        return s;
    }
    // The low byte is compared, as script data is at most 0xFF. A mismatch is printed and does not
    // change the status, so a load can return KVT_OK with differences listed on stdout.
    if ((read & 0xFFu) != data)
        printf("programming verify failed: register: 0x%x  expected: %x  read : %x\n", address, data, read & 0xFFu);
    return KVT_OK;
}

/* The two passes of a file. */
kvt_StatusE loadFilePass(kvt_ParamsS *params, const char *path, const char *name, uint32_t pass, kvt_StatusE status)
{
    printf("%s: KVSKA config from CONFIG FILE=\"%s\"\n", name, path);
    // Opened anew for each pass, which puts the reading position back at the start of the script.
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("exampleKaLoadConfigFile: Error opening CONFIG FILE=\"%s\" status=%d\n", path,
               static_cast<int>(KVT_IO_ERROR));
        return KVT_IO_ERROR;
    }
    // status is the result of the earlier pass. If writing failed, the verify pass still opens and
    // closes the file but sends nothing to the device and returns that earlier error.
    if (status == KVT_OK) {
        exampleKaScriptSourceS src{fd, nullptr, 0};
        status = exampleKaLoadConfig(params, &src, pass);
    }
    close(fd);
    return status;
}

} // namespace

/* ---- public ---------------------------------------------------------------------- */

void exampleKaOpsSet(const exampleKaOpsS *newOps)
{
    Ops &o = ops();
    std::lock_guard<std::mutex> g(o.lock);
    // Starts from the defaults every time, so an entry left NULL returns to its default rather
    // than keeping an override of an earlier call.
    o.ops = exampleKaOpsS{cpuConfigSpi, osTaskDelay, kvt_PkrGetDevMode};
    if (newOps != nullptr) {
        if (newOps->configSpi != nullptr)
            o.ops.configSpi = newOps->configSpi;
        if (newOps->delayMs != nullptr)
            o.ops.delayMs = newOps->delayMs;
        if (newOps->engineDevMode != nullptr)
            o.ops.engineDevMode = newOps->engineDevMode;
    }
    // The next bring-up runs the SPI set-up again, now with the new function; spiSetUp resets the
    // old result itself.
    o.spiTried = false;
}

uint32_t exampleKaDpllMode(uint32_t clockMode)
{
    struct Row {
        uint32_t clockMode;
        uint32_t dpllMode;
    };
    static constexpr Row table[] = {{2, KVT_DPLL_MODE_AUTO},  {3, KVT_DPLL_MODE_REFLOCK},
                                    {4, KVT_DPLL_MODE_NCO},   {5, KVT_DPLL_MODE_FREERUN},
                                    {6, KVT_DPLL_MODE_HOLDOVER}};
    for (const Row &r : table)
        if (r.clockMode == clockMode)
            return r.dpllMode;
    // Also reached by mode word 0, which exampleKaClockCreateStructInit leaves in the record: a
    // target clock whose mode was never set runs in NCO mode.
    return KVT_DPLL_MODE_NCO;
}

kvt_StatusE exampleKaEnvInit(void)
{
    const kvt_StatusE status = kvt_InitApi();
    if (status != KVT_OK)
        kvt_TraceAlways("kvt_InitApi() failed with status = %lu", kvt_W(status));
    return status;
}

kvt_StatusE exampleKaEnvClose(void)
{
    cpuCloseSpi();
    kvt_CloseApi();
    kvt_TraceAlways("exampleKaEnvClose() completed status = %lu", kvt_W(KVT_OK));
    // The results of the two close calls are not evaluated, so the caller's shutdown is never
    // stopped here.
    return KVT_OK;
}

kvt_StatusE exampleKaClockCreateStructInit(exampleKaClockS *pClock)
{
    if (pClock == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pClock");
        return KVT_INVALID_POINTER;
    }
    // The record owns this instance until exampleKaClockRemove frees it. clockIndex is not set
    // here; the caller must fill it before exampleKaClockCreate, which selects the bring-up steps
    // by it.
    const kvt_StatusE status = kvt_CreateDeviceInstance(&pClock->params);
    if (status != KVT_OK || pClock->params == nullptr) {
        kvt_TraceAlways("exampleKaClockCreateStructInit: kvt_CreateDeviceInstance() failed with status = %lu or "
                        "OS_CALLOC failed",
                        kvt_W(status));
        // A creation that reports KVT_OK but leaves the pointer NULL becomes KVT_NO_MEMORY, so
        // success means params can be used.
        return status != KVT_OK ? status : KVT_NO_MEMORY;
    }
    pClock->mode = 0;
    kvt_DpllKaParamsS &ka = pClock->params->pllParams.dKa;
    ka.phaseStepMaskGp = 0;
    ka.phaseStepMaskHp = 0;
    ka.outputTypeThatDrivesTimeStamper = 1;
    ka.outputNumThatDrivesTimeStamper = 5;
    ka.ncoAssist = nullptr;
    ka.stepTimeState = 0;
    ka.stepStartTick = 0;
    ka.taskUser = KVT_FALSE;
    // The result is not looked at here; commonBringUp makes its own chip select call and does
    // check it.
    cpuConfigChipSelect(pClock->params, 0);
    kvt_TraceAlways("exampleKaClockCreateStructInit: csDevName initialized for 0x%x", kvt_W(pClock->params));
    return KVT_OK;
}

kvt_StatusE exampleKaClockCreate(exampleKaClockS *pClock)
{
    if (pClock == nullptr || pClock->params == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    // Each later step runs only if the one before succeeded. The target DPLL gets common, target
    // and loop settings in that order, the NCO-assist DPLL common and loop settings, and other
    // clocks the common part alone.
    kvt_StatusE status = commonBringUp(pClock);
    if (status == KVT_OK && pClock->clockIndex == TARGET_DPLL)
        status = targetSettings(pClock);
    if (status == KVT_OK &&
        (pClock->clockIndex == TARGET_DPLL || pClock->clockIndex == NCO_ASSIST_DPLL))
        status = loopSettings(pClock);
    if (status != KVT_OK)
        kvt_TraceAlways("exampleKaClockCreate() failed somewhere with status = %lu", kvt_W(status));
    return status;
}

kvt_StatusE exampleKaClockRemove(exampleKaClockS *pClock)
{
    if (pClock == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pClock");
        return KVT_INVALID_POINTER;
    }
    // The order is mutex, device, memory: the later calls still need the parameters, so the
    // instance is freed last. The first failure returns at once and leaves the instance allocated.
    kvt_StatusE status = kvt_DpllKaParamsMutexDelete(pClock->params);
    if (status != KVT_OK) {
        kvt_TraceAlways("exampleKaClockRemove: kvt_DpllKaParamsMutexDelete() failed with status = %lu", kvt_W(status));
        return status;
    }
    kvt_CloseDeviceS close{};
    status = kvt_CloseDeviceStructInit(pClock->params, &close);
    if (status != KVT_OK) {
        kvt_TraceAlways("exampleKaClockRemove: kvt_CloseDeviceStructInit() failed with status = %lu", kvt_W(status));
        return status;
    }
    status = kvt_CloseDevice(pClock->params, &close);
    if (status != KVT_OK) {
        kvt_TraceAlways("exampleKaClockRemove: kvt_CloseDevice() failed with status = %lu", kvt_W(status));
        return status;
    }
    status = kvt_FreeDeviceInstance(&pClock->params);
    if (status != KVT_OK)
        kvt_TraceAlways("exampleKaClockRemove: kvt_FreeDeviceInstance() failed with status = %lu", kvt_W(status));
    return status;
}

kvt_StatusE exampleKaCheckPhyTSClockFreq(kvt_ParamsS *params)
{
    (void)params;
    /* This board's PHYs offer no reading of their time-stamp clock: the
     * line says the check was not made, without raising an error on every
     * start of a healthy clock. */
    printf("exampleKaCheckPhyTSClockFreq: the PHY time-stamp clock check is not implemented for this "
           "board's PHY, nothing checked\n");
    return KVT_OK;
}

kvt_StatusE exampleKaLoadConfig(kvt_ParamsS *params, exampleKaScriptSourceS *source, uint32_t pass)
{
    // One source is enough: a descriptor of 0 or more, or rows. When both are given the descriptor
    // is used.
    if (params == nullptr || source == nullptr || (source->fd < 0 && source->rows == nullptr))
        return KVT_INVALID_POINTER;
    std::array<char, EXAMPLE_KA_LINE_SIZE> line{};
    for (;;) {
        ssize_t count = 0;
        const Line got = source->fd >= 0 ? readFileLine(source->fd, line, count) : readRow(source, line, count);
        if (got == Line::TOO_LONG) {
            printf("exampleKaLoadConfig: line longer than %u characters, load stopped\n",
                   static_cast<unsigned>(EXAMPLE_KA_LINE_SIZE - 1));
            return KVT_DATA_ERROR;
        }
        // A script without its end marker still counts as loaded; the trace is the one sign of it.
        if (got == Line::END) {
            kvt_TraceAlways("exampleKaLoadConfig: Unusual termination of config file: fBytes: %d", kvt_W(count));
            return KVT_OK;
        }
        // Tested before the line is split, because strtok_r overwrites separators with NULs and
        // the marker contains spaces. It also begins with ';' and would otherwise be dropped as a
        // comment.
        if (std::string_view(line.data()).find(END_MARKER) != std::string_view::npos)
            return KVT_OK;

        char *save = nullptr;
        const char *cmd = strtok_r(line.data(), SEPARATORS, &save);
        // A line of separators alone gives no token. Tokens after the needed ones are never read,
        // so "X , 0x0480 , 0x01 ; note" is a valid write.
        if (cmd == nullptr || cmd[0] == ';')
            continue;
        if (strcmp(cmd, "W") == 0) {
            uint32_t us = 0;
            if (!parseNumber(strtok_r(nullptr, SEPARATORS, &save), 10, UINT32_MAX, &us)) {
                printf("exampleKaLoadConfig: bad wait command, load stopped\n");
                return KVT_PARAMETER_INVALID;
            }
            // The lower bound keeps the whole-millisecond division from giving 0: 500 becomes 1
            // ms, 2500 becomes 2 ms and 5000000 becomes 2000 ms. Waits are made in both passes.
            us = us < WAIT_MIN_US ? WAIT_MIN_US : (us > WAIT_MAX_US ? WAIT_MAX_US : us);
            delayMs(static_cast<int>(us / 1000));
        } else if (strcmp(cmd, "X") == 0) {
            uint32_t address = 0;
            uint32_t data = 0;
            // The || evaluates left to right, so the first token is the address and the second the
            // data. Both are checked before scriptWrite, so a bad line reaches no register.
            if (!parseNumber(strtok_r(nullptr, SEPARATORS, &save), 16, ADDRESS_MAX, &address) ||
                !parseNumber(strtok_r(nullptr, SEPARATORS, &save), 16, 0xFF, &data)) {
                printf("exampleKaLoadConfig: bad or out-of-range register write, load stopped\n");
                return KVT_PARAMETER_INVALID;
            }
            const kvt_StatusE s = scriptWrite(params, address, data, pass);
            if (s != KVT_OK)
                return s;
        }
    }
}

kvt_StatusE exampleKaLoadConfigFile(kvt_ParamsS *params, const char *path)
{
    if (params == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: kvt_Params");
        return KVT_INVALID_POINTER;
    }
    if (path == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: filename");
        return KVT_INVALID_POINTER;
    }
    kvt_StatusE status = loadFilePass(params, path, "Writing", EXAMPLE_KA_PASS_WRITE, KVT_OK);
    // Called even after a failed write pass; loadFilePass then hands the status through without
    // loading.
    status = loadFilePass(params, path, "Verifying", EXAMPLE_KA_PASS_VERIFY, status);
    return status;
}

kvt_StatusE exampleKaLoadConfigData(kvt_ParamsS *params, const exampleKaScriptRowT *rows)
{
    if (params == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: kvt_Params");
        return KVT_INVALID_POINTER;
    }
    if (rows == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: cData");
        return KVT_INVALID_POINTER;
    }
    printf("Writing: KVSKA config from data structure at 0x%p\n", static_cast<const void *>(rows));
    // The descriptor -1 selects the rows.
    exampleKaScriptSourceS src{-1, rows, 0};
    const kvt_StatusE status = exampleKaLoadConfig(params, &src, EXAMPLE_KA_PASS_WRITE);
    // Here a failed write pass returns directly, without the verify heading that the file variant
    // still prints.
    if (status != KVT_OK)
        return status;
    printf("Verifying: KVSKA config from data structure at 0x%p\n", static_cast<const void *>(rows));
    // The write pass left the counter at the end of the script; without the rewind the verify pass
    // would begin there and check nothing.
    src.nextRow = 0;
    return exampleKaLoadConfig(params, &src, EXAMPLE_KA_PASS_VERIFY);
}

kvt_StatusE exampleKaLoadDefaultConfig(kvt_ParamsS *params)
{
    if (params == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: kvt_Params");
        return KVT_INVALID_POINTER;
    }
    return exampleKaLoadConfigData(params, exampleKaDefaultConfigScript);
}
