# R with RODBC as its users call it, through a data source that has Charset=UTF-8 and
# TrimTrailingBlanks=Yes, in a UTF-8 locale. R starts slowly, so one run holds every case:
# sqlFetch, sqlSave, sqlUpdate, sqlTables, sqlColumns, sqlPrimaryKeys, and rowsets: RODBC reads
# results 100 rows per fetch (rows_at_time). Each case runs even when
# an earlier one failed, prints "ok CASE" or "FAIL CASE: why"; the exit status is 1 if any failed.
#
# Run by with_server.sh (QD_DSN set): Rscript r_rodbc.R
suppressPackageStartupMessages(library(RODBC))

text <- "\u0141\u00f3d\u017a \u6771\u4eac \U0001F600"  # Łódź 東京 and an emoji beyond 16 bits

check <- function(actual, expected, what) {
  if (!identical(actual, expected)) {
    stop(sprintf("%s:\n  got      %s\n  expected %s", what,
                 paste(deparse(actual), collapse = ""), paste(deparse(expected), collapse = "")),
         call. = FALSE)
  }
}

# RODBC returns an error as a character vector where a data frame was expected.
frame <- function(result, what) {
  if (!is.data.frame(result)) {
    stop(sprintf("%s: %s", what, paste(result, collapse = " / ")), call. = FALSE)
  }
  result
}

ch <- odbcConnect(Sys.getenv("QD_DSN"))
if (!inherits(ch, "RODBC")) {
  cat("FAIL connect: odbcConnect returned", ch, "\n")
  quit(status = 1)
}

cases <- list(
  sqlFetch = function() {
    d <- frame(sqlFetch(ch, "customers"), "sqlFetch(customers)")
    check(names(d), c("id", "name", "city", "balance", "rating", "since"), "column names")
    row <- d[d$id == 2, ]
    check(row$name, "Bob O'Brien", "VARCHAR without padding")
    check(row$city, "Dublin", "CHAR(20) value")
    check(row$balance, -20, "NUMERIC(10,2)")
    check(row$rating, 3.25, "REAL")
    check(row$since, as.Date("2020-11-02"), "DATE")
    check(d$name[d$id == 3], "Chlo\u00e9 Dupr\u00e9", "Latin-1 text in UTF-8")
  },

  sqlSave = function() {
    df <- data.frame(id = 1:3, name = c(text, "O'Brien", "plain"), amount = c(12.5, -0.25, NA),
                     stringsAsFactors = FALSE)
    sqlSave(ch, df, tablename = "r_saved", rownames = FALSE)
    back <- frame(sqlFetch(ch, "r_saved"), "sqlFetch(r_saved)")
    back <- back[order(back$id), ]
    rownames(back) <- NULL
    check(names(back), c("id", "name", "amount"), "saved column names")
    check(as.integer(back$id), 1:3, "saved integers")
    check(back$name, c(text, "O'Brien", "plain"), "saved text")
    check(back$amount, c(12.5, -0.25, NA), "saved doubles and NA")
    # The server must hold the characters, not the UTF-8 bytes each taken for a character.
    len <- frame(sqlQuery(ch, "SELECT LENGTH(name) AS len FROM r_saved WHERE id = 1"), "LENGTH")
    check(as.integer(len$len), 9L, "characters the server holds")
    # Text in the statement itself takes the data source's character set too.
    lit <- frame(sqlQuery(ch, paste0("SELECT id FROM r_saved WHERE name = '", text, "'")), "literal")
    check(as.integer(lit$id), 1L, "non-ASCII literal in the statement")
  },

  sqlUpdate = function() {
    q <- function(sql) {
      r <- sqlQuery(ch, sql)
      if (is.character(r) && length(r) > 0) stop(paste(sql, ":", paste(r, collapse = " / ")), call. = FALSE)
    }
    q("CREATE TABLE r_upd (id INTEGER PRIMARY KEY, name VARCHAR(30), amount DOUBLE)")
    q("INSERT INTO r_upd VALUES (1, 'one', 1.5)")
    q("INSERT INTO r_upd VALUES (2, 'two', 2.5)")
    changed <- data.frame(id = 2L, name = text, amount = 0.1, stringsAsFactors = FALSE)
    sqlUpdate(ch, changed, tablename = "r_upd", index = "id")
    back <- frame(sqlQuery(ch, "SELECT id, name, amount FROM r_upd ORDER BY id", stringsAsFactors = FALSE),
                  "read r_upd")
    check(back$name, c("one", text), "names after sqlUpdate")
    check(back$amount, c(1.5, 0.1), "doubles after sqlUpdate")
  },

  sqlTables = function() {
    t <- frame(sqlTables(ch, tableType = "TABLE"), "sqlTables")
    check(sort(intersect(t$TABLE_NAME, c("all_types", "customers", "orders", "series"))),
          c("all_types", "customers", "orders", "series"), "sample tables listed")
    check(unique(t$TABLE_TYPE), "TABLE", "table types of the tables")
    types <- frame(sqlTypeInfo(ch), "sqlTypeInfo")
    check(all(c(1L, 2L, 91L, 92L, 93L) %in% types$DATA_TYPE), TRUE, "type list has CHAR, NUMERIC and dates")
  },

  sqlColumns = function() {
    c <- frame(sqlColumns(ch, "customers"), "sqlColumns(customers)")
    check(c$COLUMN_NAME, c("id", "name", "city", "balance", "rating", "since"), "column names")
    check(as.integer(c$DATA_TYPE), c(2L, 1L, 1L, 2L, 8L, 91L), "DATA_TYPE")
    check(as.integer(c$COLUMN_SIZE), c(19L, 40L, 20L, 10L, 15L, 10L), "COLUMN_SIZE")
    check(as.integer(c$NULLABLE), c(1L, 0L, 0L, 1L, 1L, 1L), "NULLABLE")
    check(as.integer(c$ORDINAL_POSITION), 1:6, "ORDINAL_POSITION")
  },

  rowsets = function() {
    # 250 rows: two full rowsets of 100 and a short one, with NULLs at different rows of each
    # column that has them (a character column has none of its own: a null there reads as empty
    # text) and text beyond Latin-1, so that a row read into the wrong slot of a rowset shows.
    q <- function(sql) {
      r <- sqlQuery(ch, sql)
      if (is.character(r) && length(r) > 0) stop(paste(sql, ":", paste(r, collapse = " / ")), call. = FALSE)
    }
    q("CREATE TABLE r_many (id INTEGER PRIMARY KEY, name VARCHAR(40), amount NUMERIC(10,2), day DATE)")
    q(paste0("INSERT INTO r_many SELECT n, CASE WHEN n % 7 = 0 THEN NULL ELSE '", text, " ' || n END, ",
             "CASE WHEN n % 5 = 0 THEN NULL ELSE (n * 13 - 1000) / 4.0 END, ",
             "CASE WHEN n % 11 = 0 THEN NULL ELSE date('2000-01-01', '+' || n || ' days') END ",
             "FROM series WHERE n <= 250"))
    n <- 1:250
    want <- data.frame(id = n, name = paste(text, n), amount = (n * 13 - 1000) / 4,
                       day = as.Date("2000-01-01") + n, stringsAsFactors = FALSE)
    want$name[n %% 7 == 0] <- ""
    want$amount[n %% 5 == 0] <- NA
    want$day[n %% 11 == 0] <- NA
    same <- function(d, rows, what) {
      check(nrow(d), length(rows), paste(what, "row count"))
      check(as.integer(d$id), want$id[rows], paste(what, "ids"))
      check(d$name, want$name[rows], paste(what, "names"))
      check(d$amount, want$amount[rows], paste(what, "amounts"))
      check(d$day, want$day[rows], paste(what, "days"))
    }
    same(frame(sqlQuery(ch, "SELECT id, name, amount, day FROM r_many ORDER BY id", stringsAsFactors = FALSE),
               "sqlQuery(r_many)"), n, "sqlQuery")
    d <- frame(sqlFetch(ch, "r_many", stringsAsFactors = FALSE), "sqlFetch(r_many)")
    same(d[order(d$id), ], n, "sqlFetch")
    # A first part that ends inside a rowset, and the rest.
    first <- frame(sqlQuery(ch, "SELECT id, name, amount, day FROM r_many ORDER BY id", max = 130,
                            stringsAsFactors = FALSE), "sqlQuery(max = 130)")
    rest <- frame(sqlGetResults(ch, stringsAsFactors = FALSE), "sqlGetResults")
    same(rbind(first, rest), n, "sqlQuery in two parts")
  },

  sqlPrimaryKeys = function() {
    k <- frame(sqlPrimaryKeys(ch, "orders"), "sqlPrimaryKeys(orders)")
    check(k$COLUMN_NAME, "order_id", "key column")
    check(as.integer(k$KEY_SEQ), 1L, "KEY_SEQ")
  }
)

failed <- 0
for (name in names(cases)) {
  msg <- tryCatch({ cases[[name]](); NULL }, error = function(e) conditionMessage(e))
  if (is.null(msg)) {
    cat("ok", name, "\n")
  } else {
    cat("FAIL ", name, ": ", msg, "\n", sep = "")
    failed <- failed + 1
  }
}
odbcClose(ch)
quit(status = if (failed > 0) 1 else 0)
