/* kvt_gen_ka_script: writes the source of the built-in register configuration
 * script (kvUserExamples/src/app/kvt_ExampleKaScript.cpp) to the file named.
 *
 * The register values are the reference configuration of the Ka device as
 * the behavioural device model holds it after its start: the output-clock
 * registers of pages 8 and 10, the mailboxes of references 0..9 and of
 * DPLLs 0..5, and the crystal-oscillator split control. Run it again when
 * the model's preset changes:
 *     build/test/kvt_gen_ka_script kvUserExamples/src/app/kvt_ExampleKaScript.cpp
 * Offset 0x7F of every page is the page register itself: never written. */
#include <cstdio>
#include <string>
#include <vector>

#include "kvt.h"
#include "kvt_ExampleKa.h"

namespace {

// Script lines collected in output order, comments and waits included. Nothing reaches the output
// file until main has gathered them all, so a failed register read ends the program with any
// earlier output file untouched.
std::vector<std::string> rows;
// Counts only the register write rows, for the count printed in the script's trailer.
unsigned writes = 0;

// The text is later printed between double quotes as a C string literal without escaping, so it
// must hold no quote, backslash or line break.
void row(const std::string &text)
{
    rows.push_back(text);
}

// Records a write row for the script; the device model is not touched. That is the difference from
// writeByte, which changes the model at once and leaves no row. A name too long for the buffer is
// cut by snprintf.
void write(uint32_t address, uint32_t data, const char *name = nullptr)
{
    char text[96];
    if (name != nullptr)
        snprintf(text, sizeof text, "X , 0x%04X  , 0x%02X                        ;  %s", address, data, name);
    else
        snprintf(text, sizeof text, "X , 0x%04X  , 0x%02X", address, data);
    row(text);
    ++writes;
}

void wait(uint32_t us)
{
    row("W , " + std::to_string(us));
}

uint32_t readByte(kvt_ParamsS *p, uint32_t address)
{
    uint32_t v = 0;
    if (kvt_Read(p, nullptr, kvt_KaRegAddr(address, 1), &v) != KVT_OK) {
        fprintf(stderr, "read of 0x%04X failed\n", address);
        exit(1);
    }
    return v & 0xFFu;
}

void writeByte(kvt_ParamsS *p, uint32_t address, uint32_t v)
{
    if (kvt_Write(p, nullptr, kvt_KaRegAddr(address, 1), v) != KVT_OK) {
        fprintf(stderr, "write of 0x%04X failed\n", address);
        exit(1);
    }
}

/* One mailbox block: select the entry, read it into the window, write the
 * window, write it back. The values are those the entry holds. */
void mailbox(kvt_ParamsS *p, uint32_t maskAddr, uint32_t semAddr, uint32_t first, uint32_t last, uint32_t entry,
             const char *kind)
{
    // One bit per entry, split over two byte registers with the high byte first: entry 9 gives
    // 0x0200, so 0x02 then 0x00; entry 3 gives 0x00 then 0x08. Entries must stay below 16 to fit.
    const uint32_t mask = 1u << entry;
    writeByte(p, maskAddr, mask >> 8);
    writeByte(p, maskAddr + 1, mask & 0xFFu);
    writeByte(p, semAddr, 0x02);
    // The window holds this entry's values only once the semaphore reads 0. Reading earlier could
    // record values of the entry selected before.
    while (readByte(p, semAddr) != 0) {
    }
    const std::string maskName = std::string(kind) + "_mb_mask";
    const std::string semName = std::string(kind) + "_mb_sem";
    // The same selection again, this time as script rows. The script format has no row for
    // polling, so a fixed wait of 20000 microseconds takes the place of the loop above.
    write(maskAddr, mask >> 8, maskName.c_str());
    write(maskAddr + 1, mask & 0xFFu, maskName.c_str());
    write(semAddr, 0x02, semName.c_str());
    wait(20000);
    // Both ends are included: the reference window 0x0585 to 0x05AB gives 39 rows, the DPLL window
    // 0x0605 to 0x0647 gives 67.
    for (uint32_t a = first; a <= last; ++a)
        write(a, readByte(p, a));
    // Write-back is only recorded, never sent to the model, so generating the script leaves the
    // model's entries as they were.
    write(semAddr, 0x01, semName.c_str());
    wait(20000);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
        return 2;
    }
    kvt_DpllSimConfigS cfg{};
    kvt_DpllSimConfigStructInit(&cfg);
    if (kvt_DpllSimStart(&cfg) != KVT_OK || kvt_InitApi() != KVT_OK)
        return 1;
    kvt_ParamsS *p = nullptr;
    if (kvt_CreateDeviceInstance(&p) != KVT_OK)
        return 1;
    p->deviceType = KVT_DEVICE_TYPE_KA;
    cpuConfigChipSelect(p, 0);

    const char *header[] = {
        "; Device Id            : KVKA3",
        "; Tool Version         : kvt_gen_ka_script 1.0",
        "; Generated            : from the device's reference configuration",
        ";",
        "; All commands must be performed in the order listed.",
        ";",
        "; Command syntax:",
        ";   X , <register_address> , <data_bytes>    register write, hexadecimal",
        ";       register_address: offset in bits 0-6, page in bits 7-14",
        ";   W , <time_microseconds>                   wait, decimal",
        ";   ; <text>                                  comment",
        ";",
        "; Mailbox blocks select a reference or DPLL mailbox through its mask",
        "; registers, read it into the window (semaphore 0x02), write the",
        "; window and write it back (semaphore 0x01), with a wait after each",
        "; semaphore command.",
        ";",
        "; Output clocks: HP synthesizer 1 on DPLL 1 and 2 on DPLL 2 at 250 MHz,",
        "; every HP output 25 MHz on B and 1 Hz on A.",
        ";",
        "; Master Clock Nominal Freq MHz = 125",
        "; Register Configuration Start",
    };
    for (const char *h : header)
        row(h);

    // These two come ahead of the address-ordered rows, and the loop below skips them so that each
    // is written once.
    write(0x0480, readByte(p, 0x0480), "hp_ctrl_1");
    write(0x04B0, readByte(p, 0x04B0), "hp_ctrl_2");
    // Covers pages 8 and 9, leaving out the page register at 0x047F and 0x04FF. The next range
    // stops at 0x0563, short of 0x057F, and needs no such test.
    for (uint32_t a = 0x0400; a <= 0x04FF; ++a)
        if (a != 0x0480 && a != 0x04B0 && (a & 0x7Fu) != 0x7Fu)
            write(a, readByte(p, a));
    for (uint32_t a = 0x0500; a <= 0x0563; ++a)
        write(a, readByte(p, a));
    wait(2000000);
    for (uint32_t r = 0; r < 10; ++r)
        mailbox(p, 0x0582, 0x0584, 0x0585, 0x05AB, r, "ref");
    for (uint32_t d = 0; d < 6; ++d)
        mailbox(p, 0x0602, 0x0604, 0x0605, 0x0647, d, "dpll");
    // A fixed value, unlike the rows above, which take theirs from the model.
    write(0x0209, 0x02, "split_xo_ctrl");
    wait(2000000);
    row("; Register Configuration End");
    row("; Register Write Count = " + std::to_string(writes));
    row("; ------------------------------------------------------------------------");

    FILE *out = fopen(argv[1], "w");
    if (out == nullptr) {
        perror(argv[1]);
        return 1;
    }
    fprintf(out, "/* The built-in register configuration script of the Ka device: its\n"
           " * reference configuration. Written by tools/kvt_gen_ka_script.cpp; do not\n"
           " * edit by hand. */\n"
           "#include \"kvt_ExampleKa.h\"\n\n"
           "const exampleKaScriptRowT exampleKaDefaultConfigScript[EXAMPLE_KA_DEFAULT_SCRIPT_ROWS] = {\n");
    for (const std::string &r : rows)
        fprintf(out, "    \"%s\",\n", r.c_str());
    // The empty string closes the table and takes up a row of its own, hence the 1 added to the
    // row count below.
    fprintf(out, "    \"\",\n};\n");
    fclose(out);
    fprintf(stderr, "%zu rows, %u writes\n", rows.size() + 1, writes);
    kvt_FreeDeviceInstance(&p);
    kvt_DpllSimStop();
    // The file is already written here. A status of 1 then means that the row count differs from
    // the array size this tool was built with, so the constant and the generated table disagree.
    return rows.size() + 1 == EXAMPLE_KA_DEFAULT_SCRIPT_ROWS ? 0 : 1;
}
