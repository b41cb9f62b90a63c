// A stand-in for the schema-search library: the two entry points the programs look up.
extern "C" int FindSchema(void) { return 1; }
extern "C" int FindSchemaForUser(void) { return 2; }
