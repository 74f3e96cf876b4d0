/* The board's peer-to-peer start-ups. */
#include "kvt_OrvPtpP2pStart.h"

#include <array>
#include <cstdint>

#include "kvt_ExampleApp.h"
#include "kvt_ExampleMain.h"
#include "kvt_ExamplePtp.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExampleScenario.h"

namespace {

/* The example profile of the default peer-to-peer profile. */
constexpr uint32_t PROFILE_DEFAULT_P2P = 1;
/* Peer delay answered one-step with the correction field. */
constexpr uint32_t PDELAY_ONE_STEP_CORRECTION = 19;
// Sizes the group table, the record request and the stream loop together. When it is raised, a
// group row has to be added too, since std::array fills a missing row with zeros without a compile
// error.
constexpr uint32_t P2P_STREAMS = 2;

/* The two streams' IEEE 802.3 groups. */
constexpr std::array<std::array<uint8_t, 6>, P2P_STREAMS> STREAM_GROUPS = {{
    {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E},
    {0x01, 0x1B, 0x19, 0x00, 0x00, 0x00},
}};

// Shared body of both start-ups; they differ only in interface and slave flag. The fields are
// filled between exampleAppStructInit, which prepares the records, and exampleAppStart, which
// takes them over.
kvt_StatusE p2pStart(const char *ifName, bool slave)
{
    kvt_StatusE status = exampleEnvInit();
    if (status != KVT_OK)
        return status;
    (void)OrvPtpProfileP2pSelect();
    exampleAppS *app = &gExampleApp;
    status = exampleAppStructInit(EXAMPLE_SCENARIO_MIN_CLOCKS, 1, P2P_STREAMS, app);
    if (status != KVT_OK)
        return status;

    exampleAppClockS *clock = exampleAppClockByRole(app, TARGET_DPLL);
    if (clock == nullptr)
        return KVT_PARAMETER_INVALID;
    status = exampleAppClockInterfaceSet(clock, EXAMPLE_IF_INDEX_CUSTOM, ifName);
    if (status != KVT_OK)
        return status;
    // Read once, so that the clock's two-step flag and the port's peer delay method below follow
    // the same value.
    const uint32_t twoStep = examplePtpTwoStepFlagGet();
    clock->ptpClock.profileStrict = KVT_TRUE;
    clock->ptpClock.defaultDS.slaveOnly = slave ? KVT_TRUE : KVT_FALSE;
    clock->ptpClock.defaultDS.twoStepFlag = twoStep != 0 ? KVT_TRUE : KVT_FALSE;
    clock->slave = slave ? 1 : 0;

    exampleAppPortS &port = app->port[0];
    port.ptpPort.delayMechanism = KVT_PTP_DELAY_MECHANISM_P2P;
    port.ptpPort.unicastNegotiation.enabled = KVT_FALSE;
    // The port option counts only while two-step is on; in one-step operation the fixed method
    // replaces it.
    port.ptpPort.pdRespTxMethod = twoStep != 0 ? examplePtpPortOptionGet() : PDELAY_ONE_STEP_CORRECTION;
    status = exampleAppPortInterfaceSet(&port, EXAMPLE_IF_INDEX_CUSTOM, ifName);
    // The port's address is derived from its interface, so the interface must be set first.
    if (status == KVT_OK)
        status = exampleAppPortAddressFromInterface802p3(&port);
    if (status != KVT_OK)
        return status;

    // Both streams sit on port 0, the only one requested. Their mode leaves the role to best
    // master selection, so master and slave use identical streams.
    for (uint32_t k = 0; k < P2P_STREAMS; ++k) {
        exampleAppStreamS &stream = app->stream[k];
        stream.ptpStream.portHandle = 0;
        stream.ptpStream.mode = KVT_PTP_STREAM_MODE_USE_BMC;
        stream.ptpStream.unicast = KVT_FALSE;
        status = examplePtpDestEthSet(STREAM_GROUPS[k].data(), 1, &stream);
        if (status != KVT_OK)
            return status;
    }
    return exampleAppStart(app);
}

} // namespace

kvt_StatusE OrvPtpProfileP2pSelect(void)
{
    examplePtpProfileSet(PROFILE_DEFAULT_P2P);
    return KVT_OK;
}

kvt_StatusE OrvPtpEthP2pMasterStart(void)
{
    return p2pStart(ORV_PTP_P2P_MASTER_IF, false);
}

kvt_StatusE OrvPtpEthP2pSlaveStart(void)
{
    return p2pStart(ORV_PTP_P2P_SLAVE_IF, true);
}
