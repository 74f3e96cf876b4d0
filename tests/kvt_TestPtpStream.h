/* Test fixture of the stream tests: a clock with one port and one stream. */
#ifndef KVT_TEST_PTP_STREAM_H
#define KVT_TEST_PTP_STREAM_H

#include "kvt_TestPtpPort.h"

/* The clock fixture with port 10.0.0.1 and its stream to 10.0.1.1. */
class kvt_TestPtpStreamFixture : public kvt_TestPtpClockFixture {
protected:
    kvt_PtpPortHandleT port_ = 0;
    kvt_PtpStreamHandleT stream_ = 0;

    void SetUp() override
    {
        kvt_TestPtpClockFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        port_ = portCreate(1);
        stream_ = streamCreate(kvt_TestStreamRecord(port_, 1));
    }
};

#endif
