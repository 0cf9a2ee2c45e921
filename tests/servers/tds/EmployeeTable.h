#pragma once

#include <string>

namespace tds_test {

// tb_sawon with the columns that the employee check reads and filters on. Tests and the demo add
// their own rows.
inline const std::string CreateEmployeeTable =
    "CREATE TABLE tb_sawon (idt_no INT NOT NULL, s_name VARCHAR(50) NOT NULL, s_id VARCHAR(50) NOT NULL, "
    "s_pass VARCHAR(50), out_chk INT NOT NULL DEFAULT 0, use_yn INT NOT NULL DEFAULT 1);";

// The employee lookup exactly as the launcher sends it through ODBC, with the ID bound to "?".
inline const std::string EmployeeLookup = "select idt_no        \n"
                                          "      ,s_name        \n"
                                          "      ,s_id          \n"
                                          "      ,s_pass        \n"
                                          "  from tb_sawon      \n"
                                          "where s_id    =? \n"
                                          "  and out_chk =0     \n"
                                          "  and use_yn  =1     ";

} // namespace tds_test
