#pragma once
// Message tags of a depth-partitioned shot on the working communicator.
// Every step of a group shot is collective: the processes of the group
// exchange these messages with their neighbouring slabs or their leader in
// the same order, so a tag never meets a message of another step.

enum {
    // Halo planes of the time loop, one component over the halo depth.
    TAG_HALO_U = 100,    // 100 Vx, 101 Vy, 102 Vz
    TAG_HALO_TAU = 103,  // 103 Txx (pressure), 104 Tyy, 105 Tzz, 106 Txy, 107 Txz, 108 Tyz
    // 2D snapshot rows, member -> leader: 110 row count, 111 rows.
    TAG_SNAP2D_ROWS = 110,
    // Cube slabs (time fields, 3D snapshots), member -> leader: 120 level
    // count, 121 levels.
    TAG_CUBE_SLAB = 120,
    // Survey points handed down the slab chain: 130 counts, 131 sources,
    // 132 receivers; 139 the fault tensors of the sources passed down.
    TAG_SURVEY_CHAIN = 130,
    TAG_SURVEY_TENSORS = 139,
    // Group totals: 133 member -> leader counts, 134 leader -> member total.
    TAG_TRACE_TOTAL = 133,
    // Source cells near a seam: 135/137 down the chain, 136/138 up it.
    TAG_BORDER_SRC = 135,
    // Surface pipelines: first pass and return pass of the column buffers.
    TAG_SURF_PASS1 = 140,
    TAG_SURF_PASS2 = 144,
    // A member's gather part to its leader: 150 count, 151 points, 152
    // inlines, 153 crosslines, 154 samples, 155 trace ids, 156 file ids.
    TAG_GATHER_PART = 150,
    // The fastest velocity of the model's scheme: 160 member -> leader, 161
    // the group's fastest, leader -> member.
    TAG_FASTEST_SPEED = 160,
};
