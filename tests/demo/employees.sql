-- The demo site's employee table. IDs and passwords are upper case: the login window only types capitals.
CREATE TABLE tb_sawon (idt_no INT NOT NULL, s_name VARCHAR(50) NOT NULL, s_id VARCHAR(50) NOT NULL,
                       s_pass VARCHAR(50), out_chk INT NOT NULL DEFAULT 0, use_yn INT NOT NULL DEFAULT 1);
INSERT INTO tb_sawon VALUES (1001, '홍길동', 'HONG', '1234', 0, 1);
INSERT INTO tb_sawon VALUES (1002, 'Kim Demo', 'DEMO', 'DEMO', 0, 1);
INSERT INTO tb_sawon VALUES (1003, '이순신', 'LEE', 'RETIRED', 1, 1);
