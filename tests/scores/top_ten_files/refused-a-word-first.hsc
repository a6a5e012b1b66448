Top Ten
      2000
Ann
