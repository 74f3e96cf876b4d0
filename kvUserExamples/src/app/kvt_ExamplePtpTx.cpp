/* The PTP port's transmit callback: every message the engine sends leaves
 * through the stream's socket object, or the port's. */
#include "kvt_ExamplePtp.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExamplePtpOps.h"
#include "kvt_ExamplePtpSocket.h"
#include "kvt_PtpMsg.h"
#include "kvt_Trace.h"

// Sends one engine message, after a chain of checks that can each end the call early: null
// pointers, length, the block mask and the board's hook. Only then is a socket object chosen, the
// stream's own if it has one and the port's otherwise, and the message handed to
// examplePtpSocketTx with the message class as interface number.
kvt_StatusE examplePtpTx(const uint8_t *buffer, uint16_t length, const kvt_PtpTxInfoS *txInfo)
{
    if (txInfo == nullptr || buffer == nullptr) {
        kvt_TraceAlways("examplePtpTx: NULL pointer - pTxMsgData: %p buffer: %p ; RETURNED -1", kvt_W(txInfo),
                        kvt_W(buffer));
        return static_cast<kvt_StatusE>(-1);
    }
    if (length > KVT_PTP_TX_MAX_LEN) {
        kvt_TraceAlways("examplePtpTx: bufferLen=%d > 1500; RETURNED -1", kvt_W(length));
        return static_cast<kvt_StatusE>(-1);
    }
    // The low four bits give a type of 0 to 15, so the mask shift stays inside 32 bits. A first
    // byte of 0x1B gives type 11, tested against mask bit 0x800; an empty message counts as type
    // 0.
    const uint32_t type = length > 0 ? (buffer[0] & 0x0F) : 0;
    if ((examplePtpTxBlockMask.load() >> type) & 1u) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "examplePtpTx: Message transmission blocked for message type=%s (0x%02x) stream %d\n",
                     kvt_W(kvt_PtpV2MsgTypeToStr(type)), kvt_W(type), kvt_W(static_cast<int32_t>(txInfo->streamHandle)));
        // A blocked message reports success, so the caller can't tell it from one that was sent.
        return KVT_OK;
    }
    // Any nonzero answer from the hook ends the send here and becomes the returned status.
    const int hook = examplePtpBoardOps()->txHook(buffer, length);
    if (hook != 0)
        return static_cast<kvt_StatusE>(hook);
    const auto *ext = static_cast<const examplePtpStreamExtDataS *>(txInfo->streamExtData);
    examplePtpSocketS *socket = nullptr;
    const uint32_t dest = (static_cast<uint32_t>(txInfo->destAddr.addressField[0]) << 24) |
                          (static_cast<uint32_t>(txInfo->destAddr.addressField[1]) << 16) |
                          (static_cast<uint32_t>(txInfo->destAddr.addressField[2]) << 8) |
                          txInfo->destAddr.addressField[3];
    if (ext != nullptr && ext->socket != nullptr) {
        socket = ext->socket;
        kvt_TraceLog(KVT_TRACE_MOD_APP_TX, 3, "examplePtpTx: using stream socket skt=0x%x interface=%d destAddr=0x%x\n",
                     kvt_W(socket), kvt_W(txInfo->msgClass), kvt_W(dest));
    } else {
        socket = static_cast<examplePtpSocketS *>(txInfo->portExtData);
        kvt_TraceLog(KVT_TRACE_MOD_APP_TX, 3, "examplePtpTx: using port socket skt=0x%x interface=%d destAddr=0x%x\n",
                     kvt_W(socket), kvt_W(txInfo->msgClass), kvt_W(dest));
    }
    if (socket == nullptr) {
        kvt_TraceAlways("examplePtpTx: No valid socket to send the data");
        return static_cast<kvt_StatusE>(-1);
    }
    /* The interface is the message's class: event (0) or general (1). */
    return examplePtpSocketTx(socket, buffer, length, &txInfo->destAddr, txInfo->msgClass);
}
