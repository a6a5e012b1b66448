      2000
Ann
