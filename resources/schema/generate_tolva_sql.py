#!/usr/bin/env python3
"""Writes tolva.sql, the reference database schema, next to this script.

The ABDATA tables share one pattern (history table, view, audit table, triggers), and the widest
of them has forty columns; writing that pattern out by hand ten times is where typing errors
hide. Edit the table list or the templates here and run the script again; tolva.sql is the
output and is committed so that tests and the demo need nothing but isql-fb.

    python3 generate_tolva_sql.py          # rewrite tolva.sql
    python3 generate_tolva_sql.py --check  # exit 1 when tolva.sql is not what this script writes
"""
import pathlib
import re
import sys

KEY = "VARCHAR(20)"
SHORT = "VARCHAR(50)"
NAME = "VARCHAR(255)"
INT = "INTEGER"
DEC = "DOUBLE PRECISION"
DATE = "DATE"


class Table:
    """One ABDATA table: H_ABDATA_<suffix>, the view ABDATA_<suffix> and AUDIT_ABDATA_<suffix>.

    columns: (name, type) without ID and NOT_VISIBLE; key: the unique key of the history table
    (NOT NULL); has_id: an ID column assigned from a generator.
    """

    def __init__(self, suffix, columns, key, has_id=False, comment=""):
        self.suffix = suffix
        self.columns = columns
        self.key = key
        self.has_id = has_id
        self.comment = comment

    @property
    def h(self):
        return "H_ABDATA_" + self.suffix

    @property
    def view(self):
        return "ABDATA_" + self.suffix

    @property
    def audit(self):
        return "AUDIT_ABDATA_" + self.suffix

    @property
    def gen(self):
        return "GEN_H_ABDATA_" + self.suffix + "_ID"

    def data_columns(self):
        """Columns the view shows, in order (ID first when present)."""
        cols = [("ID", INT)] if self.has_id else []
        return cols + list(self.columns)

    def names(self):
        return [c for c, _ in self.data_columns()]


def run_key_columns(table):
    """The run index: the run first (a run's images for the review and the rollback), then the
    unique key, so that a look-up of one key's images of one run (the triggers' pending look-ups,
    the rollback's per-key statements) reads only those, however large the run is."""
    return ", ".join(["RUN_ID"] + table.key)


def deleted_col():
    return ("DELETED", INT + " DEFAULT 0 NOT NULL")


TABLES = [
    Table("VERSION",
          [("ABDATA_FILE", "VARCHAR(63)"), ("VALID_DATE", "VARCHAR(8)")],
          ["ABDATA_FILE", "VALID_DATE"],
          comment="Imported data files and scripts: one row per name and valid date (yyyymmdd text)."),
    Table("LAE_APO",
          [("LAE_APO_KEY", KEY), ("BEZEICHNUNG", NAME), ("DATE_CHANGE", DATE), deleted_col()],
          ["LAE_APO_KEY"],
          comment="Countries: one current row per key, changed in place."),
    Table("ADR_APO",
          [("ADR_APO_KEY", KEY), ("BEZEICHNUNG", NAME), ("LAE_APO_IDX", KEY), ("DATE_CHANGE", DATE),
           deleted_col()],
          ["ADR_APO_KEY"],
          comment="Addresses of suppliers and manufacturers: one current row per key."),
    Table("DAR_APO",
          [("DAR_APO_KEY", KEY), ("KURZFORM", SHORT), ("BEZEICHNUNG", NAME), ("DATE_CHANGE", DATE),
           deleted_col()],
          ["DAR_APO_KEY"],
          comment="Dosage forms: one current row per key."),
    Table("WAR_APO",
          [("WAR_APO_KEY", KEY), ("BEZEICHNUNG", NAME), ("DATE_CHANGE", DATE), deleted_col()],
          ["WAR_APO_KEY"],
          comment="Product groups: one current row per key."),
    Table("PAC_APO_MAIN",
          [("PZN", KEY)],
          ["PZN"],
          comment="Every PZN that has package rows."),
    Table("PAC_APO",
          [("PZN", KEY), ("ARTIKELTYP", INT), ("EINHEIT", SHORT), ("KURZNAME", NAME),
           ("LANGNAME", NAME), ("ADR_ANBIETER_IDX", KEY), ("ADR_HERSTELLER_IDX", KEY),
           ("DAR_APO_IDX", KEY), ("WAR_APO_IDX", KEY), ("APO_EK", INT), ("APO_VK", INT),
           ("APO_VK_EMPFOHLEN", INT), ("AMPREISV_AMG", INT), ("AMPREISV_SGB", INT),
           ("BEDINGTE_ERSTATT_FAM", INT), ("GROSSHANDEL_EK", INT), ("GDAT_VERTRIEBSSTATUS", DATE),
           ("GDAT_PREISE", DATE), ("HM_ZUM_VERBRAUCH", INT), ("GENERIKUM", INT),
           ("KRANKENHAUS_EK", INT), ("LIFESTYLE", INT), ("MWST", INT),
           ("MENGE_PACKUNGSGROESSE", SHORT), ("RAB_APO", INT), ("RABWERT_ANBIETER", INT),
           ("RABWERT_GENERIKUM", INT), ("RABWERT_PREISMORA", INT), ("IMPORT_REIMPORT", INT),
           ("VERTRIEBSSTATUS", INT), ("ZUZFREI_31SGB_FEB", INT), ("FESTBETRAG", INT),
           ("RABWERT_130A_2_SGB", INT), ("DATE_CHANGE", DATE), deleted_col(),
           ("VERKEHRSSTATUS", INT), ("GDAT_VERKEHRSSTATUS", DATE)],
          ["PZN", "DATE_CHANGE"], has_id=True,
          comment="Packages: one row per PZN and change date."),
    Table("PGR2_APO",
          [("PZN", KEY), ("EINHEIT", SHORT), ("TYP", INT), ("MENGE_PACKUNGSGROESSE", SHORT),
           ("DATE_CHANGE", DATE), deleted_col()],
          ["PZN", "DATE_CHANGE", "TYP"], has_id=True,
          comment="Package sizes: one row per PZN, change date and size type."),
    Table("H3_PREIS",
          [("PZN", KEY), ("PZN_PREIS", DEC), ("MG_PREIS", DEC), ("KEY_STO_BEZUGSSTOFF", KEY),
           ("BEZUGSTOFF_NAME", NAME), ("EINHEIT", SHORT), ("BEZUGSTOFFMENGE_PZN", DEC),
           ("MOLARE_MASSE", DEC), ("KEY_TLG", KEY), ("ZAEHLER_TLUG", KEY), ("KEY_FG", KEY),
           ("ERMITTLUNG_ZG_PREIS", INT), ("GUELTIG_AB", DATE), deleted_col(),
           ("AUTO_ACTION", INT)],
          ["PZN", "GUELTIG_AB"], has_id=True,
          comment="Milligram prices: one row per PZN and valid-from date."),
    Table("H3_FAM_GRUPPE",
          [("KEY_FG", KEY), ("FAKTOR_VERWURFSLIMIT", DEC), ("DATE_CHANGE", DATE), deleted_col()],
          ["KEY_FG", "DATE_CHANGE"], has_id=True,
          comment="FAM groups: one row per group and change date."),
    Table("H3_TL_GRUPPE",
          [("KEY_TLG", KEY), ("ZAEHLER_TLUG", KEY), ("EINHEIT_ABGETEILT", DEC), ("MG_PREIS", DEC),
           ("DATE_CHANGE", DATE), deleted_col()],
          ["KEY_TLG", "ZAEHLER_TLUG", "DATE_CHANGE"], has_id=True,
          comment="TL groups: one row per group, counter and change date."),
    Table("EXAMPLE",
          [("PZN", KEY), ("BEZEICHNUNG", NAME), ("MENGE", INT), ("PREIS", DEC),
           ("GUELTIG_BIS", DATE), ("ACTIVE_FROM", DATE), deleted_col()],
          ["PZN", "ACTIVE_FROM"],
          comment="A structured data file as Tarvex.ini lists them ([ABDATA_FILES] FILE_nn=EXAMPLE):\n"
                  "-- the ini's field Names, then ACTIVE_FROM and DELETED. A customer database has one\n"
                  "-- such set per listed file."),
]


def col_type(table, name, typ):
    if name in table.key and "NOT NULL" not in typ:
        return typ + " NOT NULL"
    return typ


def audit_type(typ):
    """Audit columns carry the values only: no defaults, no NOT NULL."""
    return typ.replace(" DEFAULT 0", "").replace(" NOT NULL", "")


def insert_value(table, name):
    """NEW.<name> for the view's insert; a view passes NULL for an omitted column, so the
    history table's default is applied here."""
    typ = dict(table.data_columns())[name]
    m = re.search(r"DEFAULT (\S+)", typ)
    return f"COALESCE(NEW.{name}, {m.group(1)})" if m else f"NEW.{name}"


def run_before_image(t, names, all_cols, change_date):
    """The OLD row as the run's before image, written once per row and run (the rollback's target)."""
    return f"""      SELECT COUNT(*) FROM {t.audit}
        WHERE {key_match(t, '', 'OLD.')} AND RUN_ID = :run AND NOT_VISIBLE = 0
        INTO :images;
      IF (images = 0) THEN
        INSERT INTO {t.audit} (
{wrap(all_cols + ['CHANGE_DATE', 'RUN_ID'], '          ')})
        VALUES (
{wrap(['OLD.' + c for c in names] + ['0', change_date, ':run'], '          ')});"""


def key_match(table, left, right_prefix):
    return " AND ".join(f"{left}{k} = {right_prefix}{k}" for k in table.key)


def wrap(items, indent, width=96):
    lines, line = [], indent
    for i, item in enumerate(items):
        piece = item + (", " if i < len(items) - 1 else "")
        if len(line) + len(piece.rstrip()) > width and line.strip():
            lines.append(line.rstrip())
            line = indent
        line += piece
    lines.append(line.rstrip())
    return "\n".join(lines)


def emit_table(t):
    out = []
    out.append(f"-- {t.view}\n-- {t.comment}\n")
    # History table.
    defs = []
    if t.has_id:
        defs.append("ID INTEGER NOT NULL")
    for name, typ in t.columns:
        defs.append(f"{name} {col_type(t, name, typ)}")
    defs.append("NOT_VISIBLE INTEGER DEFAULT 0 NOT NULL")
    defs.append(f"CONSTRAINT PK_{t.h} PRIMARY KEY ({', '.join(t.key)})")
    if t.has_id:
        defs.append(f"CONSTRAINT UQ_{t.h}_ID UNIQUE (ID)")
    defs.append(f"CONSTRAINT CK_{t.h}_NV CHECK (NOT_VISIBLE IN (0, 1))")
    out.append(f"CREATE TABLE {t.h} (\n  " + ",\n  ".join(defs) + "\n);\n")

    # Audit table: the history columns plus CHANGE_DATE and RUN_ID, nothing else, because the
    # review's rollback writes every audit column except the keys, CHANGE_DATE and RUN_ID back
    # into H_<T>.
    adefs = [f"{n} {audit_type(ty)}" for n, ty in t.data_columns()]
    adefs.append("NOT_VISIBLE INTEGER")
    adefs.append("CHANGE_DATE TIMESTAMP NOT NULL")
    adefs.append("RUN_ID BIGINT")
    out.append(f"CREATE TABLE {t.audit} (\n  " + ",\n  ".join(adefs) + "\n);\n")
    out.append(f"CREATE INDEX {t.audit}_KEY ON {t.audit} ({', '.join(t.key)}, CHANGE_DATE);\n")
    out.append(f"CREATE INDEX {t.audit}_RUN ON {t.audit} ({run_key_columns(t)});\n")
    out.append(f"CREATE INDEX {t.audit}_CD ON {t.audit} (CHANGE_DATE);\n")

    names = t.names()
    out.append(f"CREATE VIEW {t.view} AS\n  SELECT\n{wrap(names, '    ')}\n  FROM {t.h};\n")
    if t.has_id:
        out.append(f"CREATE SEQUENCE {t.gen};\n")
    return "".join(out)


def emit_triggers(t):
    names = t.names()
    all_cols = names + ["NOT_VISIBLE"]
    out = []
    if t.has_id:
        out.append(f"""CREATE TRIGGER {t.h}_ID FOR {t.h}
ACTIVE BEFORE INSERT OR UPDATE POSITION 0
AS
  DECLARE VARIABLE moved BIGINT;
BEGIN
  IF (NEW.ID IS NULL) THEN
    NEW.ID = GEN_ID({t.gen}, 1);
  ELSE IF (NEW.ID > GEN_ID({t.gen}, 0)) THEN
    -- A supplied ID (the full import copies them) moves the sequence past it, so that later
    -- rows neither collide with it nor sort before it. Generators only grow, so a concurrent
    -- move can overshoot but never leave the sequence behind NEW.ID.
    moved = GEN_ID({t.gen}, NEW.ID - GEN_ID({t.gen}, 0));
END^
""")
    changed = " OR\n      ".join(f"NEW.{c} IS DISTINCT FROM OLD.{c}" for c in all_cols)
    out.append(f"""CREATE TRIGGER {t.h}_PENDING FOR {t.h}
ACTIVE AFTER INSERT OR UPDATE POSITION 10
AS
  DECLARE VARIABLE run BIGINT;
  DECLARE VARIABLE images INTEGER;
BEGIN
  -- Every row that is (or becomes) not yet released leaves an image in the audit table, so that
  -- the review lists it and a rejection removes it together with the row. Images belong to the
  -- update run that wrote them (GEN_TARVEX_RUN), not to a calendar day.
  IF (NEW.NOT_VISIBLE = 1 AND (INSERTING OR
      {changed})) THEN
  BEGIN
    run = GEN_ID(GEN_TARVEX_RUN, 0);
    -- A released row that is made to wait again keeps its released state as the run's before
    -- image, so that a rejection gives it back instead of deleting it.
    IF (UPDATING AND OLD.NOT_VISIBLE = 0) THEN
    BEGIN
{run_before_image(t, names, all_cols, 'DATEADD(-1 MILLISECOND TO CURRENT_TIMESTAMP)')}
    END
    INSERT INTO {t.audit} (
{wrap(all_cols + ['CHANGE_DATE', 'RUN_ID'], '      ')})
    VALUES (
{wrap(['NEW.' + c for c in all_cols] + ['CURRENT_TIMESTAMP', ':run'], '      ')});
  END
END^
""")
    out.append(f"""CREATE TRIGGER {t.view}_BI FOR {t.view}
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  -- Rows written through the view are changes waiting for release.
  INSERT INTO {t.h} (
{wrap(all_cols, '    ')})
  VALUES (
{wrap([insert_value(t, c) for c in names] + ['1'], '    ')});
END^
""")
    view_changed = " OR\n      ".join(f"NEW.{c} IS DISTINCT FROM OLD.{c}" for c in names)
    sets = wrap([f"{c} = NEW.{c}" for c in names], "      ")
    out.append(f"""CREATE TRIGGER {t.view}_BU FOR {t.view}
ACTIVE BEFORE UPDATE POSITION 0
AS
  DECLARE VARIABLE released INTEGER;
  DECLARE VARIABLE images INTEGER;
  DECLARE VARIABLE run BIGINT;
BEGIN
  IF ({view_changed}) THEN
  BEGIN
    run = GEN_ID(GEN_TARVEX_RUN, 0);
    SELECT NOT_VISIBLE FROM {t.h} WHERE {key_match(t, '', 'OLD.')} INTO :released;
    IF (released = 0) THEN
    BEGIN
      -- A released row is changed in place and stays released. The run's first change keeps a
      -- before image; every change replaces the after image, so the review's rollback (the
      -- run's oldest image) restores the state before the run, also when it crossed midnight.
{run_before_image(t, names, all_cols, 'CURRENT_TIMESTAMP')}
      ELSE IF (images >= 2) THEN
        DELETE FROM {t.audit}
          WHERE {key_match(t, '', 'OLD.')} AND RUN_ID = :run AND NOT_VISIBLE = 0
          ORDER BY CHANGE_DATE DESC ROWS 1;
    END
    UPDATE {t.h} SET
{sets}
      WHERE {key_match(t, '', 'OLD.')};
    IF (released = 0) THEN
      INSERT INTO {t.audit} (
{wrap(all_cols + ['CHANGE_DATE', 'RUN_ID'], '        ')})
      VALUES (
{wrap(['NEW.' + c for c in names] + ['0', 'DATEADD(1 MILLISECOND TO CURRENT_TIMESTAMP)', ':run'], '        ')});
  END
END^
""")
    out.append(f"""CREATE TRIGGER {t.view}_BD FOR {t.view}
ACTIVE BEFORE DELETE POSITION 0
AS
BEGIN
  DELETE FROM {t.h} WHERE {key_match(t, '', 'OLD.')};
END^
""")
    return "".join(out)


HEADER = """\
-- Reference database of the Tolva programs (Tarvex, Dorvak) for Firebird 3.
--
-- GENERATED by generate_tolva_sql.py: edit the generator, not this file.
--
-- Run with isql-fb after creating the database with DEFAULT CHARACTER SET WIN1252:
--   CREATE DATABASE '/path/tolva.fdb' DEFAULT CHARACTER SET WIN1252;
--   INPUT 'tolva.sql';
-- README.md explains the choices.

SET AUTODDL ON;

-- Version, marker and control tables ---------------------------------------------------------

-- The database version the programs gate on (first row).
CREATE TABLE SYS_VERSION_701 (
  VERSION DOUBLE PRECISION NOT NULL
);

-- One row per unit of work of a marker transaction; the same KEY repeats by design.
CREATE TABLE KEY_VALUE (
  KEY VARCHAR(60) NOT NULL,
  CREATED_AT TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL
);

-- What Dorvak ran: one row per patch script (SHA-256 of its deciphered text), written in every
-- transaction that commits any part of it (at its COMMIT lines and at its end): LINES_DONE of its
-- LINE_COUNT lines are committed, TERMINATOR is the statement terminator in effect after them. A
-- script recorded whole is not run again; one recorded in part goes on after LINES_DONE. Rows with
-- LINE_COUNT NULL come from an older Dorvak: whole scripts, by the SHA-256 of the file's bytes.
-- Dorvak makes the table (or adds the last three columns) in a database that lacks it.
CREATE TABLE DORVAK_PATCH_RUN (
  DIGEST VARCHAR(64) NOT NULL PRIMARY KEY,
  FILE_NAME VARCHAR(255) NOT NULL,
  RUN_AT TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
  LINE_COUNT INTEGER,
  LINES_DONE INTEGER,
  TERMINATOR VARCHAR(4) CHARACTER SET OCTETS
);

-- First-import mark: no row or 0 means the base data has not been imported yet.
CREATE TABLE ABDATA_IMPORTVERSION (
  IMPORT_VERSION INTEGER NOT NULL
);

-- The update run that writes: Tarvex takes the next value when a run starts, the audit triggers
-- stamp every image with the current value, and a rejection undoes the images of that run only.
CREATE SEQUENCE GEN_TARVEX_RUN;

-- The newest run whose changes were settled (reviewed, or released at once). A run that never got
-- there (killed, stopped before its review) is continued by the next run of the delivery, so that
-- a rejection undoes the delivery whole.
CREATE SEQUENCE GEN_TARVEX_RUN_DONE;

-- ABDATA tables ------------------------------------------------------------------------------
--
-- For every name N: H_ABDATA_N is the table and holds every row with NOT_VISIBLE (0 released,
-- 1 waiting for release); ABDATA_N is a view that shows all rows of H_ABDATA_N without
-- NOT_VISIBLE; AUDIT_ABDATA_N records the changes for the review (CHANGE_DATE).
-- Writing H_ABDATA_N directly is releasing at once; writing through ABDATA_N is a change that
-- waits for release: new rows get NOT_VISIBLE 1, released rows changed in place get before and
-- after images in AUDIT_ABDATA_N.

"""

PROCEDURES = """\
-- Procedures ---------------------------------------------------------------------------------

SET TERM ^ ;

-- The fields of every active unique index (primary keys and unique constraints included) of
-- the user tables, names trimmed, in index-segment order. Selected like a table:
--   SELECT FIELDNAME FROM GET_ATABLE_UNIQUEINDEXFIELDS WHERE TABLENAME = 'H_ABDATA_X'
CREATE PROCEDURE GET_ATABLE_UNIQUEINDEXFIELDS
RETURNS (
  TABLENAME VARCHAR(63) CHARACTER SET UNICODE_FSS,
  INDEX_NAME VARCHAR(63) CHARACTER SET UNICODE_FSS,
  FIELDNAME VARCHAR(63) CHARACTER SET UNICODE_FSS)
AS
BEGIN
  FOR SELECT TRIM(i.RDB$RELATION_NAME), TRIM(i.RDB$INDEX_NAME), TRIM(s.RDB$FIELD_NAME)
      FROM RDB$INDICES i
      JOIN RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = i.RDB$INDEX_NAME
      JOIN RDB$RELATIONS r ON r.RDB$RELATION_NAME = i.RDB$RELATION_NAME
      WHERE i.RDB$UNIQUE_FLAG = 1
        AND COALESCE(i.RDB$INDEX_INACTIVE, 0) = 0
        AND COALESCE(r.RDB$SYSTEM_FLAG, 0) = 0
      ORDER BY i.RDB$RELATION_NAME, i.RDB$INDEX_NAME, s.RDB$FIELD_POSITION
      INTO :TABLENAME, :INDEX_NAME, :FIELDNAME
  DO
    SUSPEND;
END^

-- The tables changed on AUDIT_DAY: one row per audit table AUDIT_<T> (with a table H_<T>) that
-- has rows of that day. TABLENAME is <T>; SQL selects that day's audit rows, ordered by the key
-- of H_<T> and the time of the change.
CREATE PROCEDURE AUDIT_TARVEX (AUDIT_DAY DATE)
RETURNS (
  TABLENAME VARCHAR(63) CHARACTER SET UNICODE_FSS,
  SQL VARCHAR(2000) CHARACTER SET UNICODE_FSS)
AS
  DECLARE VARIABLE found INTEGER;
  DECLARE VARIABLE first_index VARCHAR(63) CHARACTER SET UNICODE_FSS;
  DECLARE VARIABLE field VARCHAR(63) CHARACTER SET UNICODE_FSS;
  DECLARE VARIABLE order_list VARCHAR(1000) CHARACTER SET UNICODE_FSS;
  DECLARE VARIABLE next_day DATE;
BEGIN
  IF (AUDIT_DAY IS NULL) THEN
    EXIT;
  next_day = AUDIT_DAY + 1;
  FOR SELECT TRIM(SUBSTRING(a.RDB$RELATION_NAME FROM 7))
      FROM RDB$RELATIONS a
      WHERE a.RDB$RELATION_NAME STARTING WITH 'AUDIT_'
        AND a.RDB$VIEW_BLR IS NULL
        AND COALESCE(a.RDB$SYSTEM_FLAG, 0) = 0
        AND EXISTS (SELECT 1 FROM RDB$RELATION_FIELDS f
                    WHERE f.RDB$RELATION_NAME = a.RDB$RELATION_NAME
                      AND f.RDB$FIELD_NAME = 'CHANGE_DATE')
        AND EXISTS (SELECT 1 FROM RDB$RELATIONS h
                    WHERE h.RDB$RELATION_NAME = 'H_' || SUBSTRING(a.RDB$RELATION_NAME FROM 7))
      ORDER BY 1
      INTO :TABLENAME
  DO
  BEGIN
    found = NULL;
    -- Names come from the system tables; quoted so that they are taken exactly as stored.
    EXECUTE STATEMENT ('SELECT FIRST 1 1 FROM "AUDIT_' || REPLACE(TABLENAME, '"', '""') ||
                       '" WHERE CHANGE_DATE >= ? AND CHANGE_DATE < ?') (AUDIT_DAY, next_day)
      INTO :found;
    IF (found IS NOT NULL) THEN
    BEGIN
      order_list = '';
      first_index = NULL;
      SELECT MIN(INDEX_NAME) FROM GET_ATABLE_UNIQUEINDEXFIELDS
        WHERE TABLENAME = 'H_' || :TABLENAME
        INTO :first_index;
      FOR SELECT FIELDNAME FROM GET_ATABLE_UNIQUEINDEXFIELDS
          WHERE TABLENAME = 'H_' || :TABLENAME AND INDEX_NAME = :first_index
          INTO :field
      DO
        order_list = order_list || field || ', ';
      SQL = 'SELECT * FROM AUDIT_' || TABLENAME ||
            ' WHERE CHANGE_DATE >= ''' || CAST(AUDIT_DAY AS VARCHAR(10)) ||
            ''' AND CHANGE_DATE < ''' || CAST(next_day AS VARCHAR(10)) ||
            ''' ORDER BY ' || order_list || 'CHANGE_DATE';
      SUSPEND;
    END
  END
END^

SET TERM ; ^

"""

FOOTER = """\
-- Data ---------------------------------------------------------------------------------------

-- A database at the version the programs require (Tarvex needs 1.294 or later, the package
-- columns VERKEHRSSTATUS and GDAT_VERKEHRSSTATUS 1.24 or later).
INSERT INTO SYS_VERSION_701 (VERSION) VALUES (1.3);

COMMIT;
"""


def build():
    parts = [HEADER]
    for t in TABLES:
        parts.append(emit_table(t))
        parts.append("\n")
    parts.append("-- Triggers -----------------------------------------------------------------------------------\n\n")
    parts.append("SET TERM ^ ;\n\n")
    for t in TABLES:
        parts.append(emit_triggers(t))
        parts.append("\n")
    parts.append("SET TERM ; ^\n\n")
    parts.append(PROCEDURES)
    parts.append(FOOTER)
    return "".join(parts)


PATCH_NAME = "patches/audit_run_index.sql"

PATCH = """\
SET TERM ^ ;

EXECUTE BLOCK AS
  DECLARE VARIABLE audit_name VARCHAR(63) CHARACTER SET UNICODE_FSS;
  DECLARE VARIABLE index_name VARCHAR(63) CHARACTER SET UNICODE_FSS;
BEGIN
  -- Brings a database made from an earlier tolva.sql to the audit indexes and run sequences of
  -- the current one. It can run any number of times: as a Dorvak patch script, or with isql-fb
  -- (INPUT this file after connecting). Comments stay inside the statements, where both take them.
  -- GENERATED by generate_tolva_sql.py: edit the generator, not this file.
  --
  -- 1. Every audit table's run index AUDIT_<T>_RUN on RUN_ID alone becomes (RUN_ID, key of
  --    H_<T>): the triggers' and the rollback's look-ups of one key in one run then read only that
  --    key's images, however large the run is. Audit tables of structured files are included.
  FOR SELECT TRIM(i.RDB$RELATION_NAME), TRIM(i.RDB$INDEX_NAME)
      FROM RDB$INDICES i
      WHERE i.RDB$RELATION_NAME STARTING WITH 'AUDIT_'
        AND TRIM(i.RDB$INDEX_NAME) = TRIM(i.RDB$RELATION_NAME) || '_RUN'
        AND (SELECT COUNT(*) FROM RDB$INDEX_SEGMENTS s WHERE s.RDB$INDEX_NAME = i.RDB$INDEX_NAME) = 1
      INTO :audit_name, :index_name
  DO
    EXECUTE STATEMENT 'DROP INDEX "' || REPLACE(index_name, '"', '""') || '"';
END^

SET TERM ; ^
COMMIT;
SET TERM ^ ;

EXECUTE BLOCK AS
  DECLARE VARIABLE audit_name VARCHAR(63) CHARACTER SET UNICODE_FSS;
  DECLARE VARIABLE field VARCHAR(63) CHARACTER SET UNICODE_FSS;
  DECLARE VARIABLE columns VARCHAR(2000) CHARACTER SET UNICODE_FSS;
BEGIN
  -- The index anew on every audit table with RUN_ID that has none: RUN_ID, then the primary key
  -- of H_<T> (each of its fields also a column of AUDIT_<T>).
  FOR SELECT TRIM(a.RDB$RELATION_NAME)
      FROM RDB$RELATIONS a
      WHERE a.RDB$RELATION_NAME STARTING WITH 'AUDIT_'
        AND a.RDB$VIEW_BLR IS NULL
        AND EXISTS (SELECT 1 FROM RDB$RELATION_FIELDS f
                    WHERE f.RDB$RELATION_NAME = a.RDB$RELATION_NAME AND f.RDB$FIELD_NAME = 'RUN_ID')
        AND NOT EXISTS (SELECT 1 FROM RDB$INDICES i
                        WHERE i.RDB$RELATION_NAME = a.RDB$RELATION_NAME
                          AND TRIM(i.RDB$INDEX_NAME) = TRIM(a.RDB$RELATION_NAME) || '_RUN')
        AND CHAR_LENGTH(TRIM(a.RDB$RELATION_NAME)) <= 27
      INTO :audit_name
  DO
  BEGIN
    columns = '"RUN_ID"';
    FOR SELECT TRIM(s.RDB$FIELD_NAME)
        FROM RDB$RELATION_CONSTRAINTS c
        JOIN RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = c.RDB$INDEX_NAME
        WHERE c.RDB$RELATION_NAME = 'H_' || SUBSTRING(:audit_name FROM 7)
          AND c.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'
          AND EXISTS (SELECT 1 FROM RDB$RELATION_FIELDS f
                      WHERE f.RDB$RELATION_NAME = :audit_name AND f.RDB$FIELD_NAME = s.RDB$FIELD_NAME)
        ORDER BY s.RDB$FIELD_POSITION
        INTO :field
    DO
      columns = columns || ', "' || REPLACE(field, '"', '""') || '"';
    EXECUTE STATEMENT 'CREATE INDEX "' || REPLACE(audit_name, '"', '""') || '_RUN" ON "' ||
                      REPLACE(audit_name, '"', '""') || '" (' || columns || ')';
  END
END^

EXECUTE BLOCK AS
BEGIN
  -- 2. GEN_TARVEX_RUN_DONE, the newest settled run (see tolva.sql).
  IF (NOT EXISTS (SELECT 1 FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = 'GEN_TARVEX_RUN_DONE')) THEN
    EXECUTE STATEMENT 'CREATE SEQUENCE GEN_TARVEX_RUN_DONE';
END^

SET TERM ; ^
COMMIT;
SET TERM ^ ;

EXECUTE BLOCK AS
  DECLARE VARIABLE moved BIGINT;
BEGIN
  -- Every run before the patch counts as settled.
  IF (GEN_ID(GEN_TARVEX_RUN_DONE, 0) = 0) THEN
    moved = GEN_ID(GEN_TARVEX_RUN_DONE, GEN_ID(GEN_TARVEX_RUN, 0));
END^

SET TERM ; ^
COMMIT;
"""


def main():
    here = pathlib.Path(__file__).parent
    outputs = {here / "tolva.sql": build(), here / PATCH_NAME: PATCH}
    if "--check" in sys.argv[1:]:
        stale = [t for t, text in outputs.items()
                 if (t.read_text(encoding="ascii") if t.exists() else "") != text]
        for target in stale:
            print(f"{target} is out of date; run {pathlib.Path(__file__).name}", file=sys.stderr)
        return 1 if stale else 0
    for target, text in outputs.items():
        target.parent.mkdir(exist_ok=True)
        target.write_text(text, encoding="ascii", newline="\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
