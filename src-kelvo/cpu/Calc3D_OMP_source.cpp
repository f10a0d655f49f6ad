// Source injection and seismogram recording, in memory or streamed to the
// big-seismogram file.
#include <cerrno>
#include <new>
#include <vector>

#include "cpu/Calc3D_OMP.h"
#include "foundation/console.h"

namespace {

// Feeds the source signal into the wavefields and samples them at the receivers, one row per time
// step for velocities X, Y, Z and the stress mean or pressure. Rows either pile up in memory or,
// in big-seismogram mode, pass through one-step buffers into a file that starts with this tag.
// Allocation must come before recording, because it chooses the mode and writes the file header.
// Fetching a gather in file mode gives up the write stream, so it belongs after the last recorded
// step.
constexpr int32_t g_nBigSeisMagic = 821222;

}  // namespace

int CCalc3D_OMP::ApplySignal(int nStep) {
    const int method = m_pApp->m_nMethod;
    // Steps past the end of the signal add nothing and still count as success, so the run may
    // outlast the signal.
    if (method < METHOD_ACOUSTIC || !m_Signal.m_pSamples || nStep < 0 || nStep >= m_Signal.m_nSamples)
        return 0;
    const float s = m_Signal.m_pSamples[nStep];
    const uint64_t nxy = (uint64_t)m_nNx * m_nNy;
    for (size_t i = 0; i < m_vSourceCells.size(); ++i) {
        const uint64_t c = m_vSourceCells[i].m_nCell;
        // In the acoustic branch bit 0 sets the sign, so source cells can push in opposite
        // directions. The elastic branch does not use it.
        const bool flag = (m_vSourceCells[i].m_nFlags & 1) != 0;
        if (method == METHOD_ACOUSTIC) {
            switch (m_nSourceType) {
            case SOURCE_X: m_pVx[c] += flag ? s : -s; break;
            case SOURCE_Y: m_pVy[c] += flag ? s : -s; break;
            case SOURCE_Z: m_pVz[c] -= s; break;
            case SOURCE_HARD_PRESSURE:
                // Unflagged cells have their pressure overwritten by the sample, which discards
                // the incoming wave there; flagged cells only have it subtracted.
                if (flag)
                    m_pTxx[c] -= s;
                else
                    m_pTxx[c] = s;
                break;
            default: m_pTxx[c] += flag ? -s : s; break;
            }
            continue;
        }
        switch (m_nSourceType) {
        case SOURCE_OMNI: {
            // A source cell on the first plane has no cell above inside the
            // local grid: it is treated as lying under material.
            const bool airAbove = c >= nxy && m_pDensity[c - nxy] == 0.0f;
            const float v = airAbove ? -s : s;
            m_pTxx[c] += v;
            m_pTyy[c] += v;
            m_pTzz[c] += v;
            break;
        }
        case SOURCE_X: m_pVx[c] += s; break;
        case SOURCE_Y: m_pVy[c] += s; break;
        case SOURCE_Z: m_pVz[c] -= s; break;
        case SOURCE_X_DIPOLE: m_pTxx[c] += s; break;
        case SOURCE_Y_DIPOLE: m_pTyy[c] += s; break;
        case SOURCE_Z_DIPOLE: m_pTzz[c] -= s; break;
        // The diagonal terms are added here and the shear terms by the next case, so the two cases
        // have to stay adjacent and in this order.
        case SOURCE_ARBITRARY:
            m_pTxx[c] += s * m_fK11;
            m_pTyy[c] += s * m_fK22;
            m_pTzz[c] += s * m_fK33;
            /* fall through */
        case SOURCE_DOUBLE_COUPLE:
            m_pTxy[c] += s * m_fK12;
            m_pTxz[c] += s * m_fK13;
            m_pTyz[c] += s * m_fK23;
            break;
        case SOURCE_FAULT_SLIP:
            // Tensors are matched to source cells by position in the two lists, so both must keep
            // the same order; a cell beyond the tensor list receives nothing.
            if (i < m_vFaultTensors.size()) {
                const CShotTauK& k = m_vFaultTensors[i];
                m_pTxx[c] += s * k.m_fK11;
                m_pTyy[c] += s * k.m_fK22;
                m_pTzz[c] += s * k.m_fK33;
                m_pTxy[c] += s * k.m_fK12;
                m_pTxz[c] += s * k.m_fK13;
                m_pTyz[c] += s * k.m_fK23;
            }
            break;
        default:  // hard pressure and any other type: explosion
            m_pTxx[c] += s;
            m_pTyy[c] += s;
            m_pTzz[c] += s;
            break;
        }
    }
    return 0;
}

int CCalc3D_OMP::AllocateMemorySeismogram() {
    const uint64_t nrec = Receivers();
    uint64_t count = nrec * m_nTraceLen;
    // With no receivers or no trace length, no file is opened and the buffers are left as they
    // were.
    if (count == 0)
        return 0;
    if (m_pApp->m_bBigSeismogram) {
        const CString name = m_pApp->GetBigSeisFileName();
        FILE* fp = fopen(name, "wb");
        // Saved at once, since later library calls may change errno before the reason is printed.
        const int err = errno;
        m_fpBigSeis = shared_ptr1<FILE>(fp, smart_file_deleter());
        if (fp) {
            // The header takes 16 bytes: tag and node number of 4 bytes each, then the receiver
            // count in 8. GrabShotgather reads the same fields in the same order.
            const int32_t head[2] = {g_nBigSeisMagic, m_pApp->m_nNode};
            const int64_t n = (int64_t)nrec;
            fwrite(head, sizeof(head), 1, fp);
            fwrite(&n, sizeof(n), 1, fp);
            // Each buffer now needs just one step, as RecordSeismogram writes it out before
            // filling it again.
            count = nrec;
        } else {
            m_fpBigSeis.reset();
            u_Error("Error! Unable to open file %s for writing. Using normal seismogram mode\n",
                    (const char*)name);
            u_SystemReason(err);
            // Clearing the flag makes GrabShotgather return the memory buffers; count still covers
            // the whole trace here.
            m_pApp->m_bBigSeismogram = false;
        }
    }
    // Four buffers of 4-byte floats make 16 bytes per sample: 1000 receivers over 2000 steps show
    // as about 30.5 MB.
    u_Print("Allocating memory for seismogram (%g MB)...\n", count * 16 / 1048576.0);
    for (float** p : {&m_pSeisX, &m_pSeisY, &m_pSeisZ, &m_pSeisC}) {
        *p = new (std::nothrow) float[count]();
        // Buffers obtained before the failure stay in their members and are not released here.
        if (!*p) {
            u_Print("Error! Not enough memory for seismogram. Please, try to increase spatial steps.\n");
            return 1;
        }
    }
    return 0;
}

int CCalc3D_OMP::RecordSeismogram() {
    const uint64_t nrec = Receivers();
    // Once the trace is full, further calls succeed without storing, which keeps the writes inside
    // the buffers.
    if (m_nRecorded >= m_nTraceLen || nrec == 0)
        return 0;
    FILE* fp = m_fpBigSeis.get();
    // In memory, step t starts at nrec * t, so receiver 3 of 10 at step 2 lands at 23. When
    // streaming, each step reuses the row from 0.
    const uint64_t base = fp ? 0 : nrec * m_nRecorded;
    const bool mean = m_pTyy && m_pTzz;
    for (uint64_t r = 0; r < nrec; ++r) {
        const uint64_t c = m_vReceiverCells[r], p = base + r;
        if (m_pSeisX) m_pSeisX[p] = m_pVx[c] * const_K_U;
        if (m_pSeisY) m_pSeisY[p] = m_pVy[c] * const_K_U;
        if (m_pSeisZ) m_pSeisZ[p] = m_pVz[c] * const_K_U;
        if (m_pSeisC) m_pSeisC[p] = mean ? ((m_pTxx[c] + m_pTyy[c]) + m_pTzz[c]) / 3.0f : m_pTxx[c];
    }
    if (fp) {
        size_t written = 0;
        for (const float* b : {m_pSeisX, m_pSeisY, m_pSeisZ, m_pSeisC})
            written += b ? fwrite(b, sizeof(float), nrec, fp) : 0;
        // A missing buffer adds 0 to the total and so fails like a short write, because the reader
        // relies on four full rows per step. The step is then not counted.
        if (written < 4 * nrec) {
            CString name;
            name.Format("BigSeis-%d(%d).bin", m_pApp->m_nNode, m_pApp->m_nCurrentShot);
            u_Error("Error! Unable to write to the seismic file %s.\n", (const char*)name);
            return 1;
        }
    }
    ++m_nRecorded;
    return 0;
}

float* CCalc3D_OMP::GrabShotgather(char cComponent) {
    if (!m_pApp->m_bBigSeismogram) {
        switch (cComponent) {
        case 'X': return m_pSeisX;
        case 'Y': return m_pSeisY;
        case 'C': return m_pSeisC;
        default: return m_pSeisZ;
        }
    }
    // Gives up the write stream before the file is opened again, so that rows still held in its
    // buffer reach the disk first.
    m_fpBigSeis.reset();
    CString name;
    name.Format("BigSeis-%d(%d).bin", m_pApp->m_nNode, m_pApp->m_nCurrentShot);
    FILE* opened = fopen(m_pApp->GetBigSeisFileName(), "rb");
    const int err = errno;
    shared_ptr1<FILE> in(opened, smart_file_deleter());
    FILE* fp = in.get();
    if (!fp) {
        u_Error("Error! Unable to open file '%s' for reading.\n", (const char*)name);
        u_SystemReason(err);
        return nullptr;
    }
    const uint64_t nrec = Receivers(), nt = m_nTraceLen;
    // One buffer serves all components and is kept between calls, so fetching another component
    // overwrites the gather returned before.
    if (!m_pSeisReadBack) {
        m_pSeisReadBack = new (std::nothrow) float[nrec * nt]();
        if (!m_pSeisReadBack) {
            u_Print("Error! Not enough memory for seismogram. Please, try to increase spatial steps.\n");
            return nullptr;
        }
    }
    int32_t magic = 0, rank = 0;
    int64_t count = 0;
    if (fread(&magic, 4, 1, fp) != 1 || fread(&rank, 4, 1, fp) != 1 || fread(&count, 8, 1, fp) != 1) {
        u_Error("Error! Unable to read file '%s'.\n", (const char*)name);
        return nullptr;
    }
    // Rejects a file from another node or with another receiver count, whose rows would be split
    // at the wrong places.
    if (magic != g_nBigSeisMagic || rank != m_pApp->m_nNode || count != (int64_t)nrec) {
        u_Error("Error! Unexpected format of file '%s' : %d!=%d or %d!=%d or %d!=%d.\n",
                (const char*)name, magic, g_nBigSeisMagic, rank, m_pApp->m_nNode, (int)count, (int)nrec);
        return nullptr;
    }
    // Position of the component's row within a step, in the order RecordSeismogram writes them.
    // With 5 receivers, 'C' takes values 15 to 19 of the 20.
    const int k = cComponent == 'X' ? 0 : cComponent == 'Y' ? 1 : cComponent == 'C' ? 3 : 2;
    std::vector<float> row(4 * nrec);
    for (uint64_t t = 0; t < nt; ++t) {
        // All nt steps must be in the file; a run stopped early ends here with null, even though
        // earlier rows were already copied.
        if (fread(row.data(), sizeof(float), 4 * nrec, fp) != 4 * nrec) {
            u_Error("Error! Unexpected end of file '%s'\n", (const char*)name);
            return nullptr;
        }
        std::copy(row.begin() + k * nrec, row.begin() + (k + 1) * nrec, m_pSeisReadBack + t * nrec);
    }
    return m_pSeisReadBack;
}
