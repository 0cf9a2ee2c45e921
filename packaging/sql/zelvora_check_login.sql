-- The log-in check that zelvora-launcher calls with db_login_check=procedure.
--
-- With the launcher's own query the database login erp_login must read tb_sawon, passwords
-- included, and its password is in every PC's site.ini: any employee can read every colleague's
-- password. This script lets erp_login run the check and nothing else:
--   dbo.zelvora_check_login  compares the password on the server and answers with one row:
--                            result (0 accepted, 1 no such employee, 2 wrong password,
--                            3 locked out), idt_no and s_name (NULL unless accepted)
--   dbo.zelvora_login_failure
--                            the wrong passwords of the last 10 minutes: an ID with 5 of them
--                            is locked out until the oldest is 10 minutes old
--   erp_login                may execute the procedure, and may no longer read tb_sawon
--
-- Run it as a member of db_owner in ZELVORA1, then set db_login_check=procedure in each PC's
-- site.ini (launchers still set to query can no longer log in once SELECT is denied). It works
-- from SQL Server 2008 on and may be run again.

USE ZELVORA1;
GO

IF OBJECT_ID(N'dbo.zelvora_login_failure', N'U') IS NULL
BEGIN
    CREATE TABLE dbo.zelvora_login_failure (
        s_id nvarchar(50) NOT NULL,
        failed_at datetime2(0) NOT NULL
    );
    CREATE CLUSTERED INDEX ix_zelvora_login_failure ON dbo.zelvora_login_failure (s_id, failed_at);
END;
GO

IF OBJECT_ID(N'dbo.zelvora_check_login', N'P') IS NOT NULL
    DROP PROCEDURE dbo.zelvora_check_login;
GO

-- Runs as its owner, who may read tb_sawon; erp_login only calls it. The parameters are wider
-- than any ID or password, so that a longer one is compared whole, never cut to fit.
CREATE PROCEDURE dbo.zelvora_check_login
    @s_id nvarchar(4000),
    @s_pass nvarchar(4000)
WITH EXECUTE AS OWNER
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @now datetime2(0) = SYSUTCDATETIME();
    DECLARE @found bit = 0;
    DECLARE @idt_no int;
    DECLARE @s_name nvarchar(50);
    DECLARE @stored nvarchar(50);

    IF LEN(@s_id) > 50
    BEGIN
        SELECT 1 AS result, CAST(NULL AS int) AS idt_no, CAST(NULL AS nvarchar(50)) AS s_name;
        RETURN;
    END;

    DELETE FROM dbo.zelvora_login_failure
    WHERE s_id = @s_id AND failed_at < DATEADD(MINUTE, -10, @now);
    IF (SELECT COUNT(*) FROM dbo.zelvora_login_failure WHERE s_id = @s_id) >= 5
    BEGIN
        SELECT 3 AS result, CAST(NULL AS int) AS idt_no, CAST(NULL AS nvarchar(50)) AS s_name;
        RETURN;
    END;

    -- The launcher's query: current, usable accounts; the first row when several share the ID.
    SELECT TOP (1)
        @found = 1,
        @idt_no = idt_no,
        @s_name = s_name,
        @stored = ISNULL(s_pass, N'')
    FROM dbo.tb_sawon
    WHERE s_id = @s_id AND out_chk = 0 AND use_yn = 1;
    IF @found = 0
    BEGIN
        SELECT 1 AS result, CAST(NULL AS int) AS idt_no, CAST(NULL AS nvarchar(50)) AS s_name;
        RETURN;
    END;

    -- Byte for byte, as the launcher compares: case and trailing blanks count, which a plain
    -- comparison under the database's collation would ignore.
    IF DATALENGTH(@stored) <> DATALENGTH(@s_pass)
        OR CAST(@stored AS varbinary(8000)) <> CAST(@s_pass AS varbinary(8000))
    BEGIN
        INSERT INTO dbo.zelvora_login_failure (s_id, failed_at) VALUES (@s_id, @now);
        SELECT 2 AS result, CAST(NULL AS int) AS idt_no, CAST(NULL AS nvarchar(50)) AS s_name;
        RETURN;
    END;

    DELETE FROM dbo.zelvora_login_failure WHERE s_id = @s_id;
    SELECT 0 AS result, @idt_no AS idt_no, @s_name AS s_name;
END;
GO

GRANT EXECUTE ON dbo.zelvora_check_login TO erp_login;
DENY SELECT ON dbo.tb_sawon TO erp_login;
GO
