#pragma once

namespace Vesk {

// The oids of the server's built-in types this engine reads, writes or keys tables by, as
// pg_type numbers them (fixed for built-in types).
enum PostgresTypeOid : unsigned int
{
    BoolOid = 16,
    ByteaOid = 17,
    NameOid = 19,
    Int8Oid = 20,
    Int2Oid = 21,
    Int4Oid = 23,
    TextOid = 25,
    Float4Oid = 700,
    Float8Oid = 701,
    BpcharOid = 1042,
    VarcharOid = 1043,
    DateOid = 1082,
    TimeOid = 1083,
    TimestampOid = 1114,
    TimestampTzOid = 1184,
    NumericOid = 1700,
    UuidOid = 2950,
};

} // namespace Vesk
